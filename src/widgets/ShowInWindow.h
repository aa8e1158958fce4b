#pragma once

class AlertView;

// Shows an alert over the client's one window, whatever window has the focus at that moment.
void showInWindow(AlertView* alert);

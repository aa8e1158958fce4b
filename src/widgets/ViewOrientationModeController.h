#pragma once

// The process-wide switch that lets screens turn to landscape: the attachment viewers allow it
// while they are shown, the list forbids it (and turns the window back upright).
class ViewOrientationModeController {
public:
    static void setCanChangeViewToLandscape(bool allowed);
    static bool canChangeViewToLandscape();
};

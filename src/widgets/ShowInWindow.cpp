/*
 * Hosts the alert in the window shell when there is one, then shows it.
 */
#include "widgets/ShowInWindow.h"

#include "widgets/AlertView.h"
#include "widgets/WindowShell.h"

void showInWindow(AlertView* alert) {
    if (WindowShell* shell = WindowShell::instance()) alert->setHost(shell);
    alert->show();
}

#include "widgets/ViewOrientationModeController.h"

#include "widgets/WindowShell.h"

namespace {
bool landscapeAllowed = false;
}

void ViewOrientationModeController::setCanChangeViewToLandscape(bool allowed) {
    landscapeAllowed = allowed;
    if (!allowed) {
        if (WindowShell* shell = WindowShell::instance()) shell->setLandscape(false);
    }
}

bool ViewOrientationModeController::canChangeViewToLandscape() { return landscapeAllowed; }

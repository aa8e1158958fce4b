#pragma once

#include <QtGlobal>

class QScreen;

// The zoom of the window while it runs: a factor Qt draws every window on a screen at, on top of the
// screen's own pixel ratio and of `ui_scale` (QT_SCALE_FACTOR, fixed at start). Qt has no public call
// for a factor that changes while windows are open; its high-DPI code has one (the factor that
// QT_SCREEN_SCALE_FACTORS sets at start), found at run time. Where this Qt lacks it, available() is
// false and the zoom stays 1: the window still resizes, only its drawing scale waits for `ui_scale`.
namespace WindowScale {

constexpr qreal kMin = 0.5, kMax = 4.0;

bool available();
qreal factor(QScreen* screen);
// Sets the factor for `screen` (clamped to kMin..kMax); answers whether it took.
bool setFactor(QScreen* screen, qreal factor);

}  // namespace WindowScale

#pragma once

#include <QPoint>

#include <functional>

class QAbstractAnimation;
class QWidget;

// Small animation helpers shared by the screens. Every animation runs on the main thread and belongs
// to the animated widget, so it stops when the widget goes away.
namespace Animations {
constexpr int kDefaultMs = 300;

// Bounce-in: scale 0.5 → 1.2 → 1.0 at key times 0, 0.5, 1 over 0.3 s. The widget is shown through a
// scaled picture of itself while it bounces; afterwards the real widget is on screen.
QAbstractAnimation* popup(QWidget* widget, std::function<void()> done = {});
// Moves the widget from its position to `to`.
QAbstractAnimation* slide(QWidget* widget, QPoint to, int ms = kDefaultMs, std::function<void()> done = {});
// Fades the widget in (showing it) or out (hiding it at the end).
QAbstractAnimation* fadeIn(QWidget* widget, int ms = kDefaultMs, std::function<void()> done = {});
QAbstractAnimation* fadeOut(QWidget* widget, int ms = kDefaultMs, std::function<void()> done = {});
// Whether a popup animation is running on the widget; cancelPopup stops it (the widget shows as is).
bool isPopupRunning(QWidget* widget);
void cancelPopup(QWidget* widget);
}  // namespace Animations

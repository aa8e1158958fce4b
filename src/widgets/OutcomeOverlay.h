#pragma once

#include <QString>

class ProgressOverlay;
class QAbstractButton;
class QWidget;
class ViewController;

// The overlays the account and feedback screens show while they wait for the service and when it
// answers, and the skinned bar buttons they share.
namespace OutcomeOverlay {
// How long a success and a refusal stay on screen, in seconds.
constexpr double kSuccessSeconds = 1.0, kFailureSeconds = 2.0;

// A spinner with `text` over `view`, replacing whatever overlay showed there.
ProgressOverlay* showWorking(QWidget* view, const QString& text);
// The spinner over the screen's stack while the screen waits; it goes with the screen, so leaving the
// screen (back, Escape) leaves no spinner over the one under it.
ProgressOverlay* showWorkingFor(ViewController* screen, const QString& text);
// The overlay of `view` (a fresh one when none shows) turns into `image` ("right.png", "wrong.png")
// with `text`, and goes after `seconds`.
ProgressOverlay* showOutcome(QWidget* view, const QString& image, const QString& text, double seconds);
// A bar button drawn at its natural size by the two images, named for tests and the keyboard.
QAbstractButton* barButton(const QString& image, const QString& pressedImage, const QString& objectName,
                           const QString& toolTip);
// The view a screen's overlays cover: its navigation stack, else the screen itself.
QWidget* hostOf(ViewController* screen);
// Pops the screen off its navigation stack (does nothing outside one).
void popScreen(ViewController* screen);
// The screen's left bar button, drawn by the two images, that takes it back to the one under it.
QAbstractButton* installPopButton(ViewController* screen, const QString& image, const QString& pressedImage);
// "right.png" with `text` over the screen's stack for kSuccessSeconds, then the screen goes back.
void showSuccessThenPop(ViewController* screen, const QString& text);
}  // namespace OutcomeOverlay

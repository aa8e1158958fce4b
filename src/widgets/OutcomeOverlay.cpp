/*
 * Shared helpers for the overlays shown while a screen waits and when the result comes, and for
 * skinned bar buttons. Overlays go on hostOf(screen), the screen's navigation controller when it
 * has one, so they cover the bar as well as the screen. showWorking puts up a spinner, showOutcome
 * turns the overlay into a picture that goes away on its own, and showSuccessThenPop adds a pop
 * timed to match.
 */
#include "widgets/OutcomeOverlay.h"

#include "widgets/CustomNavigationBar.h"
#include "widgets/ImageNamed.h"
#include "widgets/NavigationController.h"
#include "widgets/ProgressOverlay.h"

#include <QAbstractButton>
#include <QTimer>

namespace OutcomeOverlay {

ProgressOverlay* showWorking(QWidget* view, const QString& text) {
    // Repeats until hideHUDForView finds no overlay left, so stacked overlays are all removed
    // before the new one.
    while (ProgressOverlay::hideHUDForView(view, false)) {
    }
    ProgressOverlay* hud = ProgressOverlay::showHUDAddedTo(view, true);
    hud->setLabelText(text);
    return hud;
}

ProgressOverlay* showWorkingFor(ViewController* screen, const QString& text) {
    ProgressOverlay* hud = showWorking(hostOf(screen), text);
    // The hud is the connection's context, so if the hud goes first the connection goes with it.
    QObject::connect(screen, &QObject::destroyed, hud, [hud] { hud->hide(false); });
    return hud;
}

ProgressOverlay* showOutcome(QWidget* view, const QString& image, const QString& text, double seconds) {
    ProgressOverlay* hud = ProgressOverlay::HUDForView(view);
    // Reuses the spinner left by showWorking, so the outcome replaces it in place instead of
    // stacking a second overlay.
    if (!hud) hud = ProgressOverlay::showHUDAddedTo(view, false);
    hud->setCustomView(ImageNamed::pixmap(image, QSize(37, 37)));
    hud->setMode(ProgressOverlay::CustomView);
    hud->setLabelText(text);
    hud->hide(true, seconds);
    return hud;
}

QAbstractButton* barButton(const QString& image, const QString& pressedImage, const QString& objectName,
                           const QString& toolTip) {
    QAbstractButton* button = CustomNavigationBar::imageButton(image, pressedImage);
    // Bars and the viewers' toolbars alike: Tab reaches it, a click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    button->setObjectName(objectName);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return button;
}

QWidget* hostOf(ViewController* screen) {
    NavigationController* nav = screen->navigationController();
    return nav ? static_cast<QWidget*>(nav) : screen;
}

void popScreen(ViewController* screen) {
    if (NavigationController* nav = screen->navigationController()) nav->popViewControllerAnimated(true);
}

QAbstractButton* installPopButton(ViewController* screen, const QString& image, const QString& pressedImage) {
    QAbstractButton* back =
        barButton(image, pressedImage, QStringLiteral("backButton"), CustomNavigationBar::backText());
    QObject::connect(back, &QAbstractButton::clicked, screen, [screen] { popScreen(screen); });
    screen->setLeftBarButton(back);
    return back;
}

void showSuccessThenPop(ViewController* screen, const QString& text) {
    showOutcome(hostOf(screen), QStringLiteral("right.png"), text, kSuccessSeconds);
    // The screen is the timer's context, so if the screen is gone within the second, no pop
    // happens.
    QTimer::singleShot(int(kSuccessSeconds * 1000), screen, [screen] { popScreen(screen); });
}

}  // namespace OutcomeOverlay

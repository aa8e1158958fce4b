/*
 * Small helpers over ProgressOverlay and the navigation bar: a spinner with text, a timed
 * picture-and-text outcome that reuses whatever overlay the view already shows, and a named image
 * button for the bar.
 */
#include "view/OutcomeOverlay.h"

#include "widgets/CustomNavigationBar.h"
#include "widgets/ImageNamed.h"
#include "widgets/ProgressOverlay.h"

#include <QAbstractButton>

namespace OutcomeOverlay {

ProgressOverlay* showWorking(QWidget* view, const QString& text) {
    // hideHUDForView is called until it reports nothing hidden, so the new spinner is the only
    // overlay on the view.
    while (ProgressOverlay::hideHUDForView(view, false)) {
    }
    ProgressOverlay* hud = ProgressOverlay::showHUDAddedTo(view, true);
    hud->setLabelText(text);
    return hud;
}

ProgressOverlay* showOutcome(QWidget* view, const QString& image, const QString& text, double seconds) {
    ProgressOverlay* hud = ProgressOverlay::HUDForView(view);
    // The view's existing overlay, such as a spinner from showWorking, is turned into a 37-point
    // picture with text; a new one is added only if there is none. Either way it hides animated
    // after `seconds`.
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
    button->setObjectName(objectName);
    button->setToolTip(toolTip);
    return button;
}

}  // namespace OutcomeOverlay

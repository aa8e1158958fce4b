/*
 * Paints a checkable QAbstractButton as a two-state switch of a fixed 51 by 31 pixels. A click
 * toggles it through QAbstractButton; keyPressEvent lets FocusRing turn Enter into a click before
 * falling back to the base handling.
 */
#include "view/Settings/SwitchButton.h"

#include "widgets/FocusRing.h"
#include "widgets/Theme.h"

#include <QKeyEvent>

#include <QPainter>

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1 px inset keeps the 2 px off-state border inside the widget. Half the height as radius
    // gives round ends.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    const Theme::Palette& colours = Theme::palette();
    p.setPen(isChecked() ? Qt::NoPen : QPen(colours.controlPressed, 2));
    p.setBrush(isChecked() ? colours.switchOn : colours.surface);
    p.drawRoundedRect(track, radius, radius);
    // For the 31 px widget the track is 29 high and the knob 25, leaving 2 px on each side. When
    // on, the knob starts 27 px left of the track's right edge.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    p.setPen(QPen(colours.switchKnobShadow, 1));
    p.setBrush(colours.textOnDark);  // the knob is white in both sets
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (FocusRing::isVisible(this)) FocusRing::paint(p, QRectF(rect()), height() / 2.0);
}

void SwitchButton::keyPressEvent(QKeyEvent* event) {
    if (!FocusRing::clickOnEnter(this, event)) QAbstractButton::keyPressEvent(event);
}

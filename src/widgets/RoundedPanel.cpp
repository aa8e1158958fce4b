/*
 * Fills its rect as a rounded rectangle in the given colour, or in the palette's raised surface
 * when that colour is invalid. It can also draw full-width lines at the top of each visible direct
 * child lying below y 0.
 */
#include "widgets/RoundedPanel.h"

#include <QPainter>

RoundedPanel::RoundedPanel(QWidget* parent, double radius, const QColor& colour)
    : QWidget(parent), radius_(radius), colour_(colour) {}

void RoundedPanel::setSeparatorsBetweenChildren(bool on) {
    separators_ = on;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_.isValid() ? colour_ : Theme::palette().raisedSurface);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    if (!separators_) return;
    p.setPen(Theme::palette().separator);
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible() && w->y() > 0) p.drawLine(0, w->y(), width(), w->y());
}

/*
 * Paints a flat button: a fill chosen by isDown, square or rounded corners, a centred, wrapping
 * title, and a focus ring when FocusRing says so. The setters store the value and repaint, and the
 * font setters go through setFont.
 */
#include "widgets/PlainButton.h"

#include "widgets/FocusRing.h"

#include <QKeyEvent>
#include <QPainter>

PlainButton::PlainButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setPixelSize(Theme::Type::kCallout);
}

void PlainButton::setColors(const QColor& text, const QColor& background, const QColor& pressedBackground) {
    text_ = text;
    background_ = background;
    pressed_ = pressedBackground;
    update();
}

void PlainButton::setBold(bool bold) {
    QFont f = font();
    f.setBold(bold);
    setFont(f);
}

void PlainButton::setPixelSize(int px) {
    QFont f = font();
    f.setPixelSize(px);
    setFont(f);
}

void PlainButton::setCornerRadius(double radius) {
    radius_ = radius;
    update();
}

QSize PlainButton::sizeHint() const {
    // The width is the title's one-line advance plus 24, which is 12 on each side; the height is
    // always the touch height, whatever the text.
    return QSize(QFontMetrics(font()).horizontalAdvance(text()) + 24, Theme::Metrics::kTouchHeight);
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? pressed_ : background_);
    if (radius_ > 0) p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    else p.drawRect(rect());
    p.setPen(text_);
    p.setFont(font());
    // A 6-point inset on each side keeps wrapped lines clear of the edges.
    p.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextWordWrap, text());
    if (FocusRing::isVisible(this)) FocusRing::paint(p, QRectF(rect()), radius_);
}

void PlainButton::keyPressEvent(QKeyEvent* event) {
    // FocusRing::clickOnEnter gets the key first; any key it does not take goes to the base class.
    if (!FocusRing::clickOnEnter(this, event)) QAbstractButton::keyPressEvent(event);
}

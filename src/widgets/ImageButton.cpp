/*
 * A button that paints a named image from ImageNamed across its whole rect, switching to the
 * pressed image while held down or checked, or darkening the normal image when there is none.
 * Optional text is drawn centred over the image, and a focus ring is added while the window is
 * walked by keyboard.
 */
#include "widgets/ImageButton.h"

#include "widgets/FocusRing.h"
#include "widgets/ImageNamed.h"
#include "widgets/Theme.h"

#include <QKeyEvent>
#include <QPainter>

ImageButton::ImageButton(const QString& image, const QString& pressedImage, QSize pointSize, QWidget* parent)
    : QAbstractButton(parent), image_(image), pressed_(pressedImage), pointSize_(pointSize) {
    // Size falls back in turn: the given size, then the image's natural size, then 30 by 30, which
    // is what a missing image gets.
    if (pointSize_.isEmpty()) pointSize_ = ImageNamed::naturalSize(image);
    if (pointSize_.isEmpty()) pointSize_ = QSize(30, 30);
    resize(pointSize_);
    setCursor(Qt::PointingHandCursor);
    // No focus by default; CustomNavigationBar::placeButton raises this to Tab focus for its
    // buttons.
    setFocusPolicy(Qt::NoFocus);
}

QString ImageButton::imageName() const { return image_; }
QString ImageButton::pressedImageName() const { return pressed_; }

// The size chosen at construction is kept, so new images are drawn at the old size.
void ImageButton::setImages(const QString& image, const QString& pressedImage) {
    image_ = image;
    pressed_ = pressedImage;
    update();
}

QSize ImageButton::sizeHint() const { return pointSize_; }

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A checked button keeps its pressed look, so a checkable one shows its state.
    const bool down = isDown() || isChecked();
    const QString name = down && !pressed_.isEmpty() ? pressed_ : image_;
    // The pixmap is asked for at the widget's current size, not the hint, so a resized button
    // stays sharp.
    p.drawPixmap(rect(), ImageNamed::pixmap(name, size()));
    // Without a pressed image a held button darkens, so a tap is still visible.
    if (down && pressed_.isEmpty()) p.fillRect(rect(), Theme::palette().imageButtonPressed);
    if (!text().isEmpty()) {
        p.setPen(Theme::palette().textOnDark);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    if (FocusRing::isVisible(this)) FocusRing::paint(p, QRectF(rect()), 4);
}

void ImageButton::keyPressEvent(QKeyEvent* event) {
    // Enter and Return click the button; every other key, Space included, goes to QAbstractButton.
    if (!FocusRing::clickOnEnter(this, event)) QAbstractButton::keyPressEvent(event);
}

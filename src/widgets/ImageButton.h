#pragma once

#include <QAbstractButton>

// A button drawn as an image, with a second image while it is held down (the bar's settings button,
// the upload choices, a page's menu button). With a text it draws the text over the image. It takes no
// focus unless given a focus policy (the bar gives its buttons one); then Space and Enter press it and
// it shows a focus ring while the window is walked by keyboard.
class ImageButton : public QAbstractButton {
    Q_OBJECT
public:
    ImageButton(const QString& image, const QString& pressedImage = {}, QSize pointSize = {},
                QWidget* parent = nullptr);

    QString imageName() const;
    QString pressedImageName() const;
    void setImages(const QString& image, const QString& pressedImage = {});
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString image_;
    QString pressed_;
    QSize pointSize_;
};

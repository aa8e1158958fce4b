#pragma once

#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QColor>

// A flat text button in the phone style: a coloured title on a plain background that darkens while held
// (the buttons of alerts and sheets, the table's red delete button). Tab reaches it, Space and Enter
// press it, and it shows a focus ring while the window is walked by keyboard; a click takes no focus.
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlainButton(const QString& text, QWidget* parent = nullptr);

    void setColors(const QColor& text, const QColor& background, const QColor& pressedBackground);
    void setBold(bool bold);
    void setPixelSize(int px);
    void setCornerRadius(double radius);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor text_ = Theme::palette().tint;
    QColor background_ = Qt::transparent;
    QColor pressed_ = Theme::palette().buttonPressed;
    double radius_ = 0;
};

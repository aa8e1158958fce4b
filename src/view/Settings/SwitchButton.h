#pragma once

#include <QAbstractButton>

// An on/off switch in the phone style: a rounded track, green when on, with a white knob. Space and
// Enter flip it; it shows a focus ring while the window is walked by keyboard.
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 51, kHeight = 31;
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

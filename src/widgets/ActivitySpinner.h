#pragma once

#include <QWidget>

#include "widgets/Spinner.h"

class QTimer;

// The spinner as a widget of its own, for screens that place one among their parts: it turns while
// it is shown and rests while hidden, so a page scrolled away costs no timer.
class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(const Spinner::Style& style, QWidget* parent = nullptr);

    bool isAnimating() const;
    int step() const { return step_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Spinner::Style style_;
    int step_ = 0;
    QTimer* timer_ = nullptr;
};

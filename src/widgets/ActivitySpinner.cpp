/*
 * A QWidget that draws Spinner::paint at its centre using the current step_. The timer from
 * Spinner::makeTimer is given step_, the spoke count and a callback that repaints the widget. The
 * timer runs only while the widget is shown.
 */
#include "widgets/ActivitySpinner.h"

#include <QPainter>
#include <QTimer>

ActivitySpinner::ActivitySpinner(const Spinner::Style& style, QWidget* parent)
    : QWidget(parent), style_(style), timer_(Spinner::makeTimer(this, &step_, style.spokes, [](QObject* o) {
          static_cast<QWidget*>(o)->update();
      })) {
    // Mouse presses pass through to whatever lies under the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

bool ActivitySpinner::isAnimating() const {
    return timer_->isActive();
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Spinner::paint(p, QRectF(rect()).center(), style_, step_);
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_->stop();
}

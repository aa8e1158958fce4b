/*
 * A bubble with an arrow that holds a content widget and points at a target. presentPointingAtView
 * lays a transparent Backdrop over the container and puts the bubble above it. It chooses below or
 * above the target, keeps the bubble inside the container, moves focus into the content and can
 * grow the bubble out of the arrow tip. A press on the backdrop reaches eventFilter, which
 * dismisses the bubble and emits dismissedByUser. Dismissal removes the backdrop, returns focus to
 * where it was and deletes the bubble. Arrows and Tab cycle through the content's tab stops.
 */
#include "widgets/PopTipView.h"

#include "lib/core/Check.h"
#include "widgets/FocusRing.h"
#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {
constexpr int kArrowHalfWidth = 8;
constexpr int kScreenMargin = 4;
constexpr int kFadeMs = 200;

// Catches taps outside the bubble: it lies over the container, right under the bubble.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }
};
}  // namespace

// Starts without a parent and hidden; it joins the container only when presented.
PopTipView::PopTipView(QWidget* content)
    : QWidget(nullptr), content_(content), color_(Theme::palette().popTip) {
    PARCELO_CHECK(content != nullptr, "contentView != nil");
    content_->setParent(this);
    setAttribute(Qt::WA_TranslucentBackground);
    QWidget::hide();
}

PopTipView::~PopTipView() {
    // The backdrop is a child of the container rather than of the bubble, so it would outlive the
    // bubble without this.
    if (backdrop_) backdrop_->deleteLater();
}

void PopTipView::setBackgroundColor(const QColor& color) {
    color_ = color;
    update();
}

QColor PopTipView::backgroundColor() const { return color_; }
QWidget* PopTipView::content() const { return content_; }
bool PopTipView::pointsUp() const { return pointsUp_; }

void PopTipView::presentPointingAtView(QWidget* target, QWidget* containerView, bool animated) {
    PARCELO_CHECK(target != nullptr && containerView != nullptr, "targetView && containerView");
    if (!backdrop_) {
        backdrop_ = new Backdrop(containerView);
        backdrop_->installEventFilter(this);
    }
    // Reparented on every call, so a later presentation can use another container.
    backdrop_->setParent(containerView);
    backdrop_->setGeometry(containerView->rect());
    backdrop_->show();
    backdrop_->raise();
    setParent(containerView);

    // Content that has not been given a size yet is measured by its sizeHint.
    const QSize contentSize = content_->size().isEmpty() ? content_->sizeHint() : content_->size();
    const QSize bubble(contentSize.width() + 2 * kPadding, contentSize.height() + 2 * kPadding + kArrowHeight);
    // Both positions are mapped through the common window, which gives the target's rect in
    // container coordinates even when the target is not inside the container.
    const QRect t(target->mapTo(containerView->window(), QPoint(0, 0)) -
                      containerView->mapTo(containerView->window(), QPoint(0, 0)),
                  target->size());
    // Below the target when it fits, else above.
    pointsUp_ = t.bottom() + bubble.height() <= containerView->height() || t.top() < bubble.height();
    const int y = pointsUp_ ? t.bottom() + 1 : t.top() - bubble.height();
    int x = t.center().x() - bubble.width() / 2;
    // If the bubble is wider than the container (300 in 200), the upper bound max(4, −104) is 4,
    // so the bubble starts at the margin.
    x = std::clamp(x, kScreenMargin, std::max(kScreenMargin, containerView->width() - bubble.width() - kScreenMargin));
    setGeometry(x, y, bubble.width(), bubble.height());
    // Keeps the arrow clear of the rounded corners even when the target sits near the container's
    // edge.
    arrowX_ = std::clamp(t.center().x() - x, kRadius + kArrowHalfWidth, bubble.width() - kRadius - kArrowHalfWidth);
    content_->setGeometry(kPadding, kPadding + (pointsUp_ ? kArrowHeight : 0), contentSize.width(),
                          contentSize.height());
    content_->show();
    // Remembers where focus was, unless it is already inside the bubble, as on a repeated
    // presentation.
    if (QWidget* focus = QApplication::focusWidget(); focus && !isAncestorOf(focus)) focusBefore_ = focus;
    QWidget::show();
    raise();
    // The choices are buttons drawn as pictures, which take no focus of their own; here they must.
    for (QAbstractButton* button : content_->findChildren<QAbstractButton*>())
        if (button->focusPolicy() == Qt::NoFocus) button->setFocusPolicy(Qt::TabFocus);
    if (const QList<QWidget*> stops = FocusRing::tabStops(content_); !stops.isEmpty())
        stops.first()->setFocus(Qt::OtherFocusReason);
    if (animated) {
        setWindowOpacity(1);
        auto* anim = new QVariantAnimation(this);
        const QRect end = geometry();
        anim->setStartValue(0.0);
        anim->setEndValue(1.0);
        anim->setDuration(kFadeMs);
        anim->setEasingCurve(QEasingCurve::OutBack);
        // OutBack overshoots past 1. The size is capped at full, values from 1 up snap to the end
        // geometry, and the 0.05 floor keeps the bubble from collapsing.
        connect(anim, &QVariantAnimation::valueChanged, this, [this, end](const QVariant& v) {
            // Grows out of the arrow's tip.
            const double s = std::max(0.05, v.toDouble());
            const QPoint tip(end.x() + arrowX_, pointsUp_ ? end.top() : end.bottom());
            const QSize size(std::max(1, int(end.width() * std::min(1.0, s))), std::max(1, int(end.height() * std::min(1.0, s))));
            if (s >= 1.0) {
                setGeometry(end);
                return;
            }
            // left + arrowX_ × s equals the tip's x, so the arrow tip stays put while the bubble
            // grows around it.
            const int left = tip.x() - int(arrowX_ * s);
            setGeometry(left, pointsUp_ ? tip.y() : tip.y() - size.height(), size.width(), size.height());
        });
        connect(anim, &QVariantAnimation::finished, this, [this, end] { setGeometry(end); });
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void PopTipView::dismissAnimated(bool) {
    // dismissed_ makes every later call do nothing; the bubble goes at once and is deleted on the
    // next turn of the loop.
    if (dismissed_) return;
    dismissed_ = true;
    if (backdrop_) {
        backdrop_->hide();
        backdrop_->deleteLater();
    }
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    QWidget::hide();
    // Focus goes back only if it was inside the bubble and the earlier widget can still take it.
    if (hadFocus && focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled())
        focusBefore_->setFocus(Qt::OtherFocusReason);
    deleteLater();
}

void PopTipView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            FocusRing::cycle(content_, false);
            return;
        case Qt::Key_Right:
        case Qt::Key_Down:
            FocusRing::cycle(content_, true);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Choices that are plain push buttons take only Space; Enter presses them here.
            if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
                button && isAncestorOf(button)) {
                button->click();
                return;
            }
            QWidget::keyPressEvent(event);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

bool PopTipView::focusNextPrevChild(bool next) {
    // While the bubble shows, Tab wraps among the content's stops instead of leaving the bubble.
    if (!isVisible()) return QWidget::focusNextPrevChild(next);
    FocusRing::cycle(content_, next);
    return true;
}

bool PopTipView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == backdrop_ && event->type() == QEvent::MouseButtonPress) {
        // The press is swallowed so it does not reach the widgets under the backdrop; the signal
        // is emitted after dismissal, while deleteLater still keeps the object alive.
        event->accept();
        if (!dismissed_) {
            dismissAnimated(true);
            emit dismissedByUser();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PopTipView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The body leaves out the arrow band: the top band when pointing up, the bottom one otherwise.
    const QRectF body = QRectF(0, pointsUp_ ? kArrowHeight : 0, width(), height() - kArrowHeight);
    QPainterPath path;
    path.addRoundedRect(body, kRadius, kRadius);
    QPainterPath arrow;
    if (pointsUp_) {
        // The arrow's base reaches one point into the body, so the united path has no seam between
        // them.
        arrow.moveTo(arrowX_ - kArrowHalfWidth, kArrowHeight + 1);
        arrow.lineTo(arrowX_, 0);
        arrow.lineTo(arrowX_ + kArrowHalfWidth, kArrowHeight + 1);
    } else {
        arrow.moveTo(arrowX_ - kArrowHalfWidth, height() - kArrowHeight - 1);
        arrow.lineTo(arrowX_, height());
        arrow.lineTo(arrowX_ + kArrowHalfWidth, height() - kArrowHeight - 1);
    }
    arrow.closeSubpath();
    path = path.united(arrow);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawPath(path);
}

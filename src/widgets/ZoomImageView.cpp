#include "widgets/ZoomImageView.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include "widgets/Theme.h"

ZoomImageView::ZoomImageView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    const QString media = Theme::css(Theme::palette().media);
    setStyleSheet(QStringLiteral("QScrollArea{background:%1} QWidget#qt_scrollarea_viewport{background:%1}")
                      .arg(media));
    label_ = new QLabel;
    label_->setObjectName(QStringLiteral("imageView"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setStyleSheet(QStringLiteral("background:%1").arg(media));
    setWidget(label_);
    viewport()->installEventFilter(this);
    label_->installEventFilter(this);
    singleTapTimer_ = new QTimer(this);
    singleTapTimer_->setSingleShot(true);
    singleTapTimer_->setInterval(QApplication::doubleClickInterval());
    connect(singleTapTimer_, &QTimer::timeout, this, &ZoomImageView::singleTapped);
}

void ZoomImageView::setImage(const QImage& image) {
    image_ = image;
    zoom_ = 1.0;
    apply();
}

void ZoomImageView::setContentWidget(QWidget* widget) {
    if (overlay_ && overlay_ != widget) overlay_->deleteLater();
    overlay_ = widget;
    if (widget) {
        widget->setParent(label_);
        widget->installEventFilter(this);
        widget->show();
    }
    apply();
}

void ZoomImageView::setZoomScale(double scale) {
    zoom_ = qBound(1.0, scale, kMaxZoom);
    apply();
}

void ZoomImageView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    apply();
}

void ZoomImageView::apply() {
    const QSize area = viewport()->size();
    if (area.isEmpty()) return;
    const QSize natural = image_.isNull() ? area : image_.size();
    // A picture smaller than the view both ways keeps its size; a larger one fits the view.
    const bool small = natural.width() < area.width() && natural.height() < area.height();
    const QSize fitted = small ? natural : natural.scaled(area, Qt::KeepAspectRatio);
    const QSize target = fitted * zoom_;
    label_->resize(target.expandedTo(area));
    const QRect place(QPoint((label_->width() - target.width()) / 2, (label_->height() - target.height()) / 2), target);
    if (overlay_) {
        label_->clear();
        overlay_->setGeometry(place);
        return;
    }
    if (image_.isNull()) {
        label_->clear();
        return;
    }
    const qreal dpr = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(image_.scaled(target * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(dpr);
    label_->setPixmap(pixmap);
}

void ZoomImageView::doubleTapAt(QPoint point) {
    if (zoom_ > 1.0) {
        setZoomScale(1.0);
        return;
    }
    const QPoint inImage = label_->mapFrom(this, point);
    const double fx = label_->width() > 0 ? double(inImage.x()) / label_->width() : 0.5;
    const double fy = label_->height() > 0 ? double(inImage.y()) / label_->height() : 0.5;
    setZoomScale(kDoubleTapZoom);
    horizontalScrollBar()->setValue(int(fx * label_->width() - viewport()->width() / 2));
    verticalScrollBar()->setValue(int(fy * label_->height() - viewport()->height() / 2));
}

bool ZoomImageView::eventFilter(QObject* watched, QEvent* event) {
    // The picture fits the viewport, whose size the layout settles after the scroll area's own.
    if (watched == viewport() && event->type() == QEvent::Resize) apply();
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (!tapsEnabled_) break;
        singleTapTimer_->stop();
        swallowRelease_ = true;
        doubleTapAt(static_cast<QWidget*>(watched)->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()));
        emit doubleTapped();
        return true;
    case QEvent::MouseButtonRelease:
        if (!tapsEnabled_ || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
        if (swallowRelease_) {
            swallowRelease_ = false;
            return true;
        }
        // A single tap counts only once a second tap has had its chance.
        singleTapTimer_->start();
        return true;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            setZoomScale(zoom_ * (wheel->angleDelta().y() > 0 ? 1.25 : 0.8));
            return true;
        }
        break;
    }
    default: break;
    }
    return QScrollArea::eventFilter(watched, event);
}

#include "widgets/ZoomImageView.h"

#include "lib/image/ImageReducer.h"
#include "platform/BackgroundWork.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {
// Halved copies stop before a side would drop below this: smaller pictures are never shown reduced
// far enough for drawing them straight to alias.
constexpr int kSmallestCopySide = 128;
}  // namespace

// The scrolled content: as large as the zoomed picture (at least the view), painting the picture's
// visible part on each paint.
class ZoomImageCanvas : public QWidget {
public:
    explicit ZoomImageCanvas(ZoomImageView* view) : view_(view) {
        setObjectName(QStringLiteral("imageView"));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        view_->paintPicture(painter, event->rect());
    }

private:
    ZoomImageView* view_;
};

ZoomImageView::ZoomImageView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    const QString media = Theme::css(Theme::palette().media);
    setStyleSheet(QStringLiteral("QScrollArea{background:%1} QWidget#qt_scrollarea_viewport{background:%1}")
                      .arg(media));
    canvas_ = new ZoomImageCanvas(this);
    setWidget(canvas_);
    viewport()->installEventFilter(this);
    canvas_->installEventFilter(this);
    singleTapTimer_ = new QTimer(this);
    singleTapTimer_->setSingleShot(true);
    singleTapTimer_->setInterval(QApplication::doubleClickInterval());
    connect(singleTapTimer_, &QTimer::timeout, this, &ZoomImageView::singleTapped);
}

ZoomImageView::~ZoomImageView() = default;

void ZoomImageView::setImage(const QImage& image) {
    image_ = image;
    levels_.clear();
    if (!image_.isNull()) levels_.push_back(image_);
    ++generation_;
    zoom_ = 1.0;
    apply();
    makeReducedCopies();
}

void ZoomImageView::makeReducedCopies() {
    if (image_.isNull() || std::min(image_.width(), image_.height()) / 2 < kSmallestCopySide) return;
    const quint64 generation = generation_;
    BackgroundWork::run(
        this,
        [source = image_] {
            std::vector<QImage> copies;
            QImage level = source;
            while (std::min(level.width(), level.height()) / 2 >= kSmallestCopySide) {
                level = ImageReducer::reduced(level, QSize(level.width() / 2, level.height() / 2));
                copies.push_back(level);
            }
            return copies;
        },
        [this, generation](std::vector<QImage> copies) {
            if (generation != generation_) return;
            for (QImage& copy : copies) levels_.push_back(std::move(copy));
            canvas_->update();
            emit reducedCopiesReady();
        });
}

void ZoomImageView::setContentWidget(QWidget* widget) {
    if (overlay_ && overlay_ != widget) overlay_->deleteLater();
    overlay_ = widget;
    if (widget) {
        widget->setParent(canvas_);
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
    const QSize target(qRound(fitted.width() * zoom_), qRound(fitted.height() * zoom_));
    canvas_->resize(target.expandedTo(area));
    place_ = QRect(QPoint((canvas_->width() - target.width()) / 2, (canvas_->height() - target.height()) / 2),
                   target);
    if (overlay_) overlay_->setGeometry(place_);
    canvas_->update();
}

void ZoomImageView::paintPicture(QPainter& painter, const QRect& exposed) {
    painter.fillRect(exposed, Theme::palette().media);
    if (overlay_ || levels_.empty() || place_.isEmpty()) return;
    const QRect visible = exposed & place_;
    if (visible.isEmpty()) return;
    // The smallest copy still at least as large as the picture is shown, in device pixels: drawing
    // it reduces by at most half, which smooth drawing does without aliasing.
    const double shownWidth = place_.width() * canvas_->devicePixelRatioF();
    const QImage* source = &levels_.front();
    for (const QImage& level : levels_)
        if (level.width() >= shownWidth) source = &level;
    const double sx = double(source->width()) / place_.width();
    const double sy = double(source->height()) / place_.height();
    const QRectF from((visible.x() - place_.x()) * sx, (visible.y() - place_.y()) * sy, visible.width() * sx,
                      visible.height() * sy);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(visible), *source, from);
}

QRectF ZoomImageView::pictureRect() const {
    return QRectF(place_).translated(canvas_->mapTo(this, QPoint(0, 0)));
}

QPointF ZoomImageView::picturePointAt(QPointF viewPoint) const {
    const QRectF shown = pictureRect();
    if (shown.isEmpty() || image_.isNull()) return {};
    return QPointF((viewPoint.x() - shown.x()) * image_.width() / shown.width(),
                   (viewPoint.y() - shown.y()) * image_.height() / shown.height());
}

void ZoomImageView::scrollCanvasPointTo(QPointF canvasPoint, QPointF anchor) {
    const QPointF inViewport = anchor - QPointF(viewport()->pos());
    horizontalScrollBar()->setValue(qRound(canvasPoint.x() - inViewport.x()));
    verticalScrollBar()->setValue(qRound(canvasPoint.y() - inViewport.y()));
}

void ZoomImageView::zoomAbout(double scale, QPointF anchor) {
    const QRectF before = pictureRect();
    if (before.isEmpty()) {
        setZoomScale(scale);
        return;
    }
    // Where the anchor falls on the picture, as a fraction of its size; the same fraction of the
    // zoomed picture goes back under the anchor.
    const QPointF fraction((anchor.x() - before.x()) / before.width(),
                           (anchor.y() - before.y()) / before.height());
    setZoomScale(scale);
    scrollCanvasPointTo(
        QPointF(place_.x() + fraction.x() * place_.width(), place_.y() + fraction.y() * place_.height()),
        anchor);
}

void ZoomImageView::doubleTapAt(QPoint point) {
    if (zoom_ > 1.0) {
        setZoomScale(1.0);
        return;
    }
    // The tapped point of the canvas comes to the middle of the view.
    const QPoint inCanvas = canvas_->mapFrom(this, point);
    const double fx = canvas_->width() > 0 ? double(inCanvas.x()) / canvas_->width() : 0.5;
    const double fy = canvas_->height() > 0 ? double(inCanvas.y()) / canvas_->height() : 0.5;
    setZoomScale(kDoubleTapZoom);
    horizontalScrollBar()->setValue(int(fx * canvas_->width() - viewport()->width() / 2));
    verticalScrollBar()->setValue(int(fy * canvas_->height() - viewport()->height() / 2));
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
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        pressed_ = true;
        panning_ = false;
        pressGlobal_ = mouse->globalPosition().toPoint();
        pressScroll_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!pressed_ || !(mouse->buttons() & Qt::LeftButton)) break;
        const QPoint moved = mouse->globalPosition().toPoint() - pressGlobal_;
        // Only a zoomed picture pans; a still finger stays a tap.
        const bool scrollable = horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
        if (!panning_ && scrollable && moved.manhattanLength() >= QApplication::startDragDistance()) {
            panning_ = true;
            singleTapTimer_->stop();
            viewport()->setCursor(Qt::ClosedHandCursor);
        }
        if (!panning_) break;
        // The whole distance from the press, so the picture stays under the pointer.
        horizontalScrollBar()->setValue(pressScroll_.x() - moved.x());
        verticalScrollBar()->setValue(pressScroll_.y() - moved.y());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        pressed_ = false;
        if (panning_) {
            panning_ = false;
            viewport()->unsetCursor();
            return true;
        }
        if (!tapsEnabled_) break;
        if (swallowRelease_) {
            swallowRelease_ = false;
            return true;
        }
        // A single tap counts only once a second tap has had its chance.
        singleTapTimer_->start();
        return true;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier) || wheel->angleDelta().y() == 0) break;
        // Fine-grained wheels send fractions of a notch; each zooms its share.
        const double notches = wheel->angleDelta().y() / 120.0;
        const QPointF anchor = static_cast<QWidget*>(watched)->mapTo(this, wheel->position());
        zoomAbout(zoom_ * std::pow(kWheelStep, notches), anchor);
        return true;
    }
    default: break;
    }
    return QScrollArea::eventFilter(watched, event);
}

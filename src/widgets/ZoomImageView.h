#pragma once

#include <QImage>
#include <QPointer>
#include <QScrollArea>

#include <vector>

class QPainter;
class QTimer;
class ZoomImageCanvas;

// A picture in a zooming scroll view on black: at zoom 1 the picture fits the view (a picture smaller
// than the view in both directions stays unscaled and centred); a double tap zooms to 3 around the tap
// or back to 1; Ctrl+wheel zooms about the pointer up to the maximum; a zoomed picture follows a drag.
// A single tap is reported once the time for a second tap has passed without one.
//
// Zooming never scales the whole picture: each paint draws only the visible part of the picture,
// transformed, from the smallest of its halved copies that is still at least as large as shown.
// The halved copies are made once per picture on a pool thread; until they arrive the picture
// itself is drawn.
class ZoomImageView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr double kMaxZoom = 4.0, kDoubleTapZoom = 3.0;
    // One notch of the wheel (120 units) zooms by this factor.
    static constexpr double kWheelStep = 1.25;

    explicit ZoomImageView(QWidget* parent = nullptr);
    ~ZoomImageView() override;

    void setImage(const QImage& image);
    QImage image() const { return image_; }
    // A widget shown instead of the picture (the animated GIF view); it is sized to the picture's place.
    void setContentWidget(QWidget* widget);
    QWidget* contentWidget() const { return overlay_; }
    // Whether taps are reported (off until the picture shows).
    void setTapsEnabled(bool on) { tapsEnabled_ = on; }

    double zoomScale() const { return zoom_; }
    void setZoomScale(double scale);
    // Zooms to `scale` (bounded) so that the point of the picture under `anchor`, a point of this
    // view, stays under it.
    void zoomAbout(double scale, QPointF anchor);
    // The double tap at a point of this view.
    void doubleTapAt(QPoint point);

    // Where the picture is drawn, in this view's coordinates.
    QRectF pictureRect() const;
    // The point of the picture, in its own pixels, shown at a point of this view.
    QPointF picturePointAt(QPointF viewPoint) const;
    // The halved copies made so far for the current picture (none for a picture that needs none).
    int reducedCopyCount() const { return int(levels_.size()) - 1; }

signals:
    void singleTapped();
    void doubleTapped();
    // The halved copies of the current picture have arrived.
    void reducedCopiesReady();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ZoomImageCanvas;
    void apply();
    void paintPicture(QPainter& painter, const QRect& exposed);
    void makeReducedCopies();
    // The scroll position that shows the canvas point `canvasPoint` at the view point `anchor`.
    void scrollCanvasPointTo(QPointF canvasPoint, QPointF anchor);

    ZoomImageCanvas* canvas_;
    QPointer<QWidget> overlay_;
    QImage image_;
    // [0] is the picture, each further one half the one before.
    std::vector<QImage> levels_;
    // Tells a late batch of copies from the current picture's.
    quint64 generation_ = 0;
    QRect place_;  // the picture's place on the canvas
    double zoom_ = 1.0;
    bool tapsEnabled_ = false;
    bool swallowRelease_ = false;  // the release that ends a double tap
    bool pressed_ = false, panning_ = false;
    QPoint pressGlobal_, pressScroll_;
    QTimer* singleTapTimer_;
};

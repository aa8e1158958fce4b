#pragma once

#include <QImage>
#include <QPointer>
#include <QScrollArea>

class QLabel;
class QTimer;

// A picture in a zooming scroll view on black: at zoom 1 the picture fits the view (a picture smaller
// than the view in both directions stays unscaled and centred); a double tap zooms to 3 around the tap
// or back to 1; Ctrl+wheel zooms up to the maximum. A single tap is reported once the time for a
// second tap has passed without one.
class ZoomImageView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr double kMaxZoom = 4.0, kDoubleTapZoom = 3.0;

    explicit ZoomImageView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    QImage image() const { return image_; }
    // A widget shown instead of the picture (the animated GIF view); it is sized to the picture's place.
    void setContentWidget(QWidget* widget);
    QWidget* contentWidget() const { return overlay_; }
    QLabel* imageLabel() const { return label_; }
    // Whether taps are reported (off until the picture shows).
    void setTapsEnabled(bool on) { tapsEnabled_ = on; }

    double zoomScale() const { return zoom_; }
    void setZoomScale(double scale);
    // The double tap at a point of this view.
    void doubleTapAt(QPoint point);

signals:
    void singleTapped();
    void doubleTapped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();

    QLabel* label_;
    QPointer<QWidget> overlay_;
    QImage image_;
    double zoom_ = 1.0;
    bool tapsEnabled_ = false;
    bool swallowRelease_ = false;  // the release that ends a double tap
    QTimer* singleTapTimer_;
};

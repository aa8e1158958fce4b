#pragma once

#include "lib/core/DelegatePointer.h"
#include "lib/image/OrientedImage.h"
#include "view/MessageView/MessageListHost.h"
#include "widgets/ViewController.h"

class QLabel;
class ZoomImageView;

// The preview of a picture chosen from the album: zoom up to 4×, double tap to zoom, and the send
// button that makes it a photo message. A very large picture is previewed through a reduced copy,
// and a picture stored turned through an upright one, both made on a pool thread, so the preview
// never holds up the window.
class CommitPictureViewController : public ViewController {
    Q_OBJECT
public:
    static constexpr double kReducedCopyAbove = 9000000;  // width × height in points
    static constexpr double kReducedCopySide = 3000;

    explicit CommitPictureViewController(const OrientedImage& picture, QWidget* parent = nullptr);
    ~CommitPictureViewController() override;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The list the preview was opened over; a sent photo scrolls it to the top.
    void setHost(MessageListHost* host) { host_ = host; }

    const OrientedImage& picture() const { return picture_; }
    // Whether the preview waits for (or shows) a reduced copy.
    bool usesReducedCopy() const { return usesReducedCopy_; }
    // Whether the copy to show is still being made.
    bool isPreparing() const { return preparing_; }
    double zoomScale() const;
    void setZoomScale(double scale);
    // Double tap at `point` (in the view's coordinates).
    void doubleTapAt(QPoint point);

    void onBack();
    void onSendPictureToComputer();

signals:
    // The preview presents nothing above itself, so once gone from sight it has been sent or put away.
    void putAway();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showImage(const QImage& image);

    OrientedImage picture_;
    DelegatePointer<MessageListHost> host_;
    bool usesReducedCopy_ = false;
    bool preparing_ = false;
    ZoomImageView* zoomView_ = nullptr;
    QLabel* loadingTip_ = nullptr;
};

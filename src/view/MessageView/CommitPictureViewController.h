#pragma once

#include "lib/image/OrientedImage.h"
#include "widgets/ViewController.h"

#include <memory>

class CompressImageOperation;
class Operation;
class QLabel;
class ZoomImageView;

// The preview of a picture chosen from the album: zoom up to 4×, double tap to zoom, and the send
// button that makes it a photo message. A very large picture is previewed through a reduced copy
// made on the CPU queue, so the preview never holds up the window.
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

    const OrientedImage& picture() const { return picture_; }
    // Whether the preview waits for (or shows) a reduced copy.
    bool usesReducedCopy() const { return usesReducedCopy_; }
    bool isCompressing() const { return compressOperation_ != nullptr; }
    double zoomScale() const;
    void setZoomScale(double scale);
    // Double tap at `point` (in the view's coordinates).
    void doubleTapAt(QPoint point);

    void onBack();
    void onSendPictureToComputer();
    void compressDone(std::shared_ptr<Operation> operation);

signals:
    // The preview presents nothing above itself, so once gone from sight it has been sent or put away.
    void putAway();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void cancelCompression();
    void showImage(const QImage& image);

    OrientedImage picture_;
    bool usesReducedCopy_ = false;
    std::shared_ptr<CompressImageOperation> compressOperation_;
    ZoomImageView* zoomView_ = nullptr;
    QLabel* loadingTip_ = nullptr;
};

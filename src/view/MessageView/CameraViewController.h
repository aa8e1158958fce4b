#pragma once

#include "widgets/ViewController.h"

#include <QImage>

class QCamera;
class QImageCapture;
class QMediaCaptureSession;

// Takes a photo with the computer's camera: a live view, a shutter button and cancel. The rear
// camera of a phone is the default camera here.
class CameraViewController : public ViewController {
    Q_OBJECT
public:
    explicit CameraViewController(QWidget* parent = nullptr);
    ~CameraViewController() override;
    void viewDidLoad() override;

signals:
    void pictureTaken(const QImage& image);

private:
    QCamera* camera_ = nullptr;
    QImageCapture* capture_ = nullptr;
    QMediaCaptureSession* session_ = nullptr;
};

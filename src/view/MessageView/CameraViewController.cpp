/*
 * Builds a camera screen when its view loads. The default video input feeds one capture session,
 * which drives both the live preview and still capture. The shutter asks the capture object for a
 * picture, and each captured image is re-emitted as pictureTaken; cancel dismisses the screen. The
 * camera is started at the end of viewDidLoad and stopped in the destructor.
 */
#include "view/MessageView/CameraViewController.h"

#include "view/MessageView/PhotoFlowLayout.h"

#include <QCamera>
#include <QHBoxLayout>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVideoWidget>

CameraViewController::CameraViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("CameraViewController"));
}

CameraViewController::~CameraViewController() {
    // camera_ is only created in viewDidLoad, so a screen destroyed before loading has nothing to
    // stop.
    if (camera_) camera_->stop();
}

void CameraViewController::viewDidLoad() {
    setAttribute(Qt::WA_StyledBackground);
    using namespace CameraLayout;
    const Theme::Palette& colours = Theme::palette();
    setStyleSheet(QStringLiteral("CameraViewController{background:%1}").arg(Theme::css(colours.media)));
    auto* preview = new QVideoWidget(this);
    camera_ = new QCamera(QMediaDevices::defaultVideoInput(), this);
    capture_ = new QImageCapture(this);
    session_ = new QMediaCaptureSession(this);
    // The session is what links camera, capture and preview; the capture and preview only get
    // frames through it.
    session_->setCamera(camera_);
    session_->setImageCapture(capture_);
    session_->setVideoOutput(preview);

    auto* shutter = new QPushButton(tr("拍照"), this);
    shutter->setObjectName(QStringLiteral("shutterButton"));
    auto* cancel = new QPushButton(tr("取消"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    for (auto* button : {shutter, cancel}) {
        button->setMinimumHeight(kButtonHeight);
        button->setStyleSheet(QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-radius:%"
                                             "3px;font-size:%4px;padding:0 %5px}")
                                  .arg(Theme::css(colours.textOnDark), Theme::css(colours.cameraButton))
                                  .arg(kButtonRadius)
                                  .arg(kButtonFontPx)
                                  .arg(kButtonPadding));
    }
    connect(cancel, &QPushButton::clicked, this, [this] { dismissViewController(true); });
    // capture_ is the receiver, so the connection goes away together with the capture object.
    connect(shutter, &QPushButton::clicked, capture_, [this] { capture_->capture(); });
    // The capture id is dropped: every captured image is forwarded as is, one signal per image.
    connect(capture_, &QImageCapture::imageCaptured, this, [this](int, const QImage& image) { emit pictureTaken(image); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(shutter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(preview, 1);
    layout->addLayout(buttons);
    // Started last, once the preview and capture are attached to the session.
    camera_->start();
}

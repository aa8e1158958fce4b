/*
 * Drives sending a photo from the message list: a pop-up offers the camera or a file dialog,
 * camera pictures become photo messages at once, and pictures from files or dropped data open a
 * preview screen over the list. Every screen is presented on the list's screen, looked up through
 * list_ each time, so nothing is shown once the host is gone. Files handed in from outside are
 * read one batch at a time in the background behind a progress overlay. While a batch is being
 * read or a preview is shown, new paths wait in queuedPictureFiles_, and the queue is read next
 * each time the preview is put away.
 */
#include "view/MessageView/PhotoSendFlow.h"

#include <QCameraDevice>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMediaDevices>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <utility>

#include "model/VxMessage.h"
#include "platform/BackgroundWork.h"
#include "platform/PictureFile.h"
#include "view/MessageView/CameraViewController.h"
#include "view/MessageView/CommitPictureViewController.h"
#include "widgets/AlertView.h"
#include "widgets/ImageNamed.h"
#include "widgets/PopTipView.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/ShowInWindow.h"
#include "widgets/Theme.h"
#include "widgets/ViewController.h"

PhotoSendFlow::PhotoSendFlow(MessageListHost* list, QObject* parent) : QObject(parent) {
    list_ = list;
}

// Null when the host is gone or has no screen; the entry points check this before showing
// anything.
ViewController* PhotoSendFlow::screen() const {
    MessageListHost* list = list_.get();
    return list ? list->listScreen() : nullptr;
}

void PhotoSendFlow::addPopManagerView(QWidget* sender) {
    // Any earlier pop-up is dismissed first, so only one is up at a time.
    hidePopView();
    ViewController* list = screen();
    if (!list) return;
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("uploadPopup"));
    panel->setFixedSize(kPopupWidth, kPopupHeight);
    // Each button is a full-width image strip of the panel, connected with this flow as context,
    // so its clicks stop reaching the slot once the flow is destroyed.
    auto addButton = [&](const QString& image, const QString& name, int y, void (PhotoSendFlow::*slot)(),
                         const QString& spoken) {
        auto* button = new QPushButton(panel);
        button->setObjectName(name);
        button->setAccessibleName(spoken);
        button->setGeometry(0, y, kPopupWidth, kPopupButtonHeight);
        button->setIcon(ImageNamed::icon(image));
        button->setIconSize(QSize(kPopupWidth, kPopupButtonHeight));
        button->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent}"));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, slot);
    };
    addButton(QStringLiteral("uploadfromcamera.png"), QStringLiteral("cameraButton"), 0,
              &PhotoSendFlow::uploadPictureByCamera, tr("拍照"));
    addButton(QStringLiteral("uploadfromalbum.png"), QStringLiteral("albumButton"), kPopupSecondY,
              &PhotoSendFlow::uploadPictureInLibrary, tr("从图片文件夹选择"));
    popTip_ = new PopTipView(panel);
    popTip_->setBackgroundColor(Theme::palette().popTip);
    connect(popTip_, &PopTipView::dismissedByUser, this, &PhotoSendFlow::hidePopView);
    // Scroll-to-top stays off while the pop-up shows; hidePopView turns it back on.
    list_->enableScrollToTop(false);
    popTip_->presentPointingAtView(sender, list->window(), true);
}

void PhotoSendFlow::hidePopView() {
    if (MessageListHost* list = list_.get()) list->enableScrollToTop(true);
    // popTip_ is a QPointer and reads null if the tip has already been deleted; clearing it
    // afterwards makes a repeated call do nothing to the tip.
    if (popTip_) popTip_->dismissAnimated(false);
    popTip_ = nullptr;
}

void PhotoSendFlow::uploadPictureByCamera() {
    hidePopView();
    ViewController* list = screen();
    if (!list) return;
    // With no video input at all, the camera screen is not opened and an alert is shown instead.
    if (QMediaDevices::videoInputs().isEmpty()) {
        showInWindow(new AlertView(QString(), tr("启动摄像头失败，请检查摄像头是否能够正常使用。"), nullptr,
                                   {tr("确定")}, 0));
        return;
    }
    auto* camera = new CameraViewController;
    connect(camera, &CameraViewController::pictureTaken, this,
            [this](const QImage& image) { didFinishPickingImage(image, true); });
    list->presentViewController(camera, true);
}

void PhotoSendFlow::uploadPictureInLibrary() {
    hidePopView();
    ViewController* list = screen();
    if (!list) return;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    auto* dialog = new QFileDialog(list->window(), tr("选择照片"), folder,
                                   tr("图片 (*.jpg *.jpeg *.png *.gif *.bmp *.webp *.JPG *.JPEG *.PNG)"));
    // The dialog deletes itself when closed. open() returns at once, and the chosen path goes
    // through openPictureFiles like any file handed in from outside.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { openPictureFiles({path}); });
    dialog->open();
}

void PhotoSendFlow::didFinishPickingImage(const QImage& image, bool fromCamera) {
    ViewController* list = screen();
    if (!list) return;
    if (fromCamera) {
        // The message is created straight from the image with a name made from the current time.
        // The camera screen is dismissed if it is still presented, and the list scrolls to the
        // top.
        VxMessage::createOneMsgByImage(OrientedImage(image), VxMessage::photoNameForNow());
        if (list->presentedViewController()) list->dismissViewController(true);
        list_->scrollListToTop();
        return;
    }
    // Any other picture opens a preview screen given the same host.
    auto* preview = new CommitPictureViewController(OrientedImage(image));
    preview->setHost(list_.get());
    list->presentViewController(preview, true);
}

bool PhotoSendFlow::openPictureFiles(const QStringList& paths) {
    // An empty list is refused and answers false.
    if (paths.isEmpty()) return false;
    // Pictures that arrive while one is being read or is in the preview wait their turn instead of
    // replacing it.
    if (picturePreview_ || readingPictures_) {
        queuedPictureFiles_ += paths;
        return true;
    }
    return openNextPictureFile(paths);
}

namespace {
// What reading a batch of dropped files found: the first picture, the files that were no picture
// before it, and the files after it, still unread.
struct PictureRead {
    OrientedImage picture;
    QStringList refusals;
    QStringList rest;
};

PictureRead readFirstPicture(QStringList paths) {
    PictureRead read;
    while (!paths.isEmpty() && read.picture.isNull()) {
        const QFileInfo info(paths.takeFirst());
        if (!info.exists()) {
            read.refusals
                << QCoreApplication::translate("PhotoSendFlow", "找不到文件“%1”。").arg(info.fileName());
            continue;
        }
        read.picture = info.isFile() ? PictureFile::load(info.filePath()) : OrientedImage();
        if (read.picture.isNull())
            read.refusals << QCoreApplication::translate("PhotoSendFlow", "“%1”不是图片，只能发送照片。")
                                 .arg(info.fileName());
    }
    // Paths after the first picture are handed back unread; if none loaded, rest is empty.
    read.rest = paths;
    return read;
}
}  // namespace

bool PhotoSendFlow::openNextPictureFile(QStringList paths) {
    ViewController* list = screen();
    if (!list || paths.isEmpty()) return false;
    // Decoding a camera's picture takes long enough to freeze the window: it happens on a pool
    // thread behind a spinner, and the preview opens when the picture is there.
    readingPictures_ = true;
    readingOverlay_ = ProgressOverlay::showHUDAddedTo(list->window(), false);
    readingOverlay_->setObjectName(QStringLiteral("readingPictureOverlay"));
    readingOverlay_->setLabelText(tr("正在读取图片..."));
    // paths is copied into the worker lambda; the second lambda takes the finished PictureRead and
    // unpacks it into pictureRead.
    BackgroundWork::run(
        this, [paths] { return readFirstPicture(paths); },
        [this](PictureRead read) { pictureRead(read.picture, read.refusals, read.rest); });
    return true;
}

void PhotoSendFlow::pictureRead(const OrientedImage& picture, const QStringList& refusals,
                                const QStringList& rest) {
    // The flag is cleared first so the checks below and in the putAway handler can start the next
    // batch.
    readingPictures_ = false;
    if (readingOverlay_) readingOverlay_->hide(false);
    readingOverlay_ = nullptr;
    // Files dropped while these were read come after the rest of these.
    queuedPictureFiles_ = rest + queuedPictureFiles_;
    ViewController* list = screen();
    if (!picture.isNull() && list) {
        // The list is raised before presenting so the preview lands over it whatever screen was in
        // front.
        list_->bringListToFront();
        auto* preview = new CommitPictureViewController(picture);
        preview->setHost(list_.get());
        picturePreview_ = preview;
        // Sent or put away, the preview goes; the next waiting picture takes its place once the
        // dismissal has finished.
        connect(preview, &CommitPictureViewController::putAway, this, [this] {
            picturePreview_ = nullptr;
            // A zero timer defers the next batch until the dismissal has finished. The check is
            // repeated there because another preview or read may have started meanwhile.
            QTimer::singleShot(0, this, [this] {
                if (!picturePreview_ && !readingPictures_ && !queuedPictureFiles_.isEmpty())
                    openNextPictureFile(std::exchange(queuedPictureFiles_, {}));
            });
        });
        list->presentViewController(preview, true);
    }
    // Refusals are shown even when a picture was found, all in one alert, one per line.
    if (!refusals.isEmpty()) {
        auto* alert =
            new AlertView(tr("无法发送"), refusals.join(QLatin1Char('\n')), nullptr, {tr("确定")}, 0);
        alert->setObjectName(QStringLiteral("notPictureAlert"));
        showInWindow(alert);
    }
    // No picture among them, but more came meanwhile: read those.
    if (!picturePreview_ && !queuedPictureFiles_.isEmpty())
        openNextPictureFile(std::exchange(queuedPictureFiles_, {}));
}

void PhotoSendFlow::openPicture(const QImage& image) {
    // A null image or a gone host is ignored. Unlike files, data skips the queue and the
    // background read and goes straight to a preview.
    if (image.isNull() || !list_) return;
    list_->bringListToFront();
    didFinishPickingImage(image, false);
}

#include "view/MessageView/CommitPictureViewController.h"

#include "model/CompressImageOperation.h"
#include "model/VxMessage.h"
#include "net/NetworkManager.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/ImageNamed.h"
#include "widgets/NavigationController.h"
#include "widgets/WindowShell.h"
#include "widgets/StatusStrip.h"
#include "widgets/ZoomImageView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "view/MessageView/PhotoFlowLayout.h"

using namespace CommitPictureLayout;

CommitPictureViewController::CommitPictureViewController(const OrientedImage& picture, QWidget* parent)
    : ViewController(parent), picture_(picture) {
    setObjectName(QStringLiteral("CommitPictureViewController"));
}

CommitPictureViewController::~CommitPictureViewController() { cancelCompression(); }

void CommitPictureViewController::viewDidLoad() {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("CommitPictureViewController{background:%1}").arg(Theme::css(Theme::palette().media)));
    if (WindowShell* shell = WindowShell::instance()) shell->statusStrip()->setDarkStyle(true);

    // Its own black translucent bar: back on the left, send on the right.
    auto* bar = new CustomNavigationBar(this);
    bar->setObjectName(QStringLiteral("previewBar"));
    bar->setTranslucentBlack(true);
    bar->setTitle(QStringLiteral("预览"));
    auto* back = CustomNavigationBar::textButton(QStringLiteral("返回"));
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &QAbstractButton::clicked, this, &CommitPictureViewController::onBack);
    bar->setLeftButton(back);
    auto* send =
        CustomNavigationBar::imageButton(QStringLiteral("commit_normal.png"),
                                         QStringLiteral("commit_press.png"), QSize(kSendButton, kSendButton));
    send->setObjectName(QStringLiteral("sendButton"));
    send->setToolTip(QStringLiteral("发送到电脑"));
    connect(send, &QAbstractButton::clicked, this, &CommitPictureViewController::onSendPictureToComputer);
    bar->setRightButton(send);

    zoomView_ = new ZoomImageView(this);
    zoomView_->setTapsEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(zoomView_);
    bar->setFixedHeight(kBarHeight);

    const QSize size = picture_.size();
    if (double(size.width()) * size.height() > kReducedCopyAbove) {
        usesReducedCopy_ = true;
        loadingTip_ = new QLabel(QStringLiteral("正在加载..."), this);
        loadingTip_->setObjectName(QStringLiteral("loadingTip"));
        loadingTip_->setAlignment(Qt::AlignCenter);
        loadingTip_->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;background:%3;border-radius:%4px")
                                       .arg(Theme::css(Theme::palette().textOnDark))
                                       .arg(kLoadingTipFontPx)
                                       .arg(Theme::css(Theme::palette().mediaBar))
                                       .arg(kLoadingTipRadius));
        loadingTip_->resize(kLoadingTipWidth, kLoadingTipHeight);
        compressOperation_ = std::make_shared<CompressImageOperation>();
        compressOperation_->setImage(picture_);
        compressOperation_->setThumbSize(QSizeF(kReducedCopySide, kReducedCopySide));
        compressOperation_->setQueuePriority(Operation::QueuePriority::Low);
        compressOperation_->setThreadPriority(0.2);
        NetworkManager::sharedManager()->addCPUOperation(compressOperation_, this, &CommitPictureViewController::compressDone);
    } else {
        showImage(picture_.resizedImage(QSizeF(size), OrientedImage::InterpolationDefault).pixels());
    }
}

void CommitPictureViewController::compressDone(std::shared_ptr<Operation> operation) {
    if (operation != compressOperation_) return;
    auto job = std::move(compressOperation_);
    if (loadingTip_) loadingTip_->hide();
    showImage(job->thumbImage().pixels());
}

void CommitPictureViewController::showImage(const QImage& image) { zoomView_->setImage(image); }

void CommitPictureViewController::resizeEvent(QResizeEvent* event) {
    ViewController::resizeEvent(event);
    if (loadingTip_) loadingTip_->move((width() - loadingTip_->width()) / 2, (height() - loadingTip_->height()) / 2);
}

double CommitPictureViewController::zoomScale() const { return zoomView_ ? zoomView_->zoomScale() : 1.0; }

void CommitPictureViewController::setZoomScale(double scale) {
    if (zoomView_) zoomView_->setZoomScale(scale);
}

void CommitPictureViewController::doubleTapAt(QPoint point) {
    if (zoomView_) zoomView_->doubleTapAt(zoomView_->mapFrom(this, point));
}

void CommitPictureViewController::cancelCompression() {
    if (!compressOperation_) return;
    NetworkManager::sharedManager()->cancelOperation(compressOperation_);
    compressOperation_.reset();
}

void CommitPictureViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (WindowShell* shell = WindowShell::instance()) shell->statusStrip()->setDarkStyle(false);
}

void CommitPictureViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    emit putAway();
}

void CommitPictureViewController::onBack() {
    cancelCompression();
    dismissViewController(true);
}

void CommitPictureViewController::onSendPictureToComputer() {
    cancelCompression();
    VxMessage::createOneMsgByImage(picture_, VxMessage::photoNameForNow());
    MessageListHost* host = host_.get();
    if (!host) {
        dismissViewController(true);
        return;
    }
    host->scrollListToTop();
    host->listScreen()->dismissViewController(true);
}

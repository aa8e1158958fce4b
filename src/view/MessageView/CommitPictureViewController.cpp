#include "view/MessageView/CommitPictureViewController.h"

#include "model/CompressImageOperation.h"
#include "model/VxMessage.h"
#include "net/NetworkManager.h"
#include "view/MessageView/MessageListViewController.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/ImageNamed.h"
#include "widgets/NavigationController.h"
#include "widgets/WindowShell.h"
#include "widgets/StatusStrip.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
constexpr int kBarHeight = 44;
}

CommitPictureViewController::CommitPictureViewController(const OrientedImage& picture, QWidget* parent)
    : ViewController(parent), picture_(picture) {
    setObjectName(QStringLiteral("CommitPictureViewController"));
}

CommitPictureViewController::~CommitPictureViewController() { cancelCompression(); }

void CommitPictureViewController::viewDidLoad() {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("CommitPictureViewController{background:black}"));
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
    auto* send = CustomNavigationBar::imageButton(QStringLiteral("commit_normal.png"), QStringLiteral("commit_press.png"), QSize(44, 44));
    send->setObjectName(QStringLiteral("sendButton"));
    send->setToolTip(QStringLiteral("发送到电脑"));
    connect(send, &QAbstractButton::clicked, this, &CommitPictureViewController::onSendPictureToComputer);
    bar->setRightButton(send);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:black} QWidget#qt_scrollarea_viewport{background:black}"));
    imageLabel_ = new QLabel;
    imageLabel_->setAlignment(Qt::AlignCenter);
    imageLabel_->setStyleSheet(QStringLiteral("background:black"));
    scroll_->setWidget(imageLabel_);
    scroll_->viewport()->installEventFilter(this);
    imageLabel_->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(scroll_);
    bar->setFixedHeight(kBarHeight);

    const QSize size = picture_.size();
    if (double(size.width()) * size.height() > kReducedCopyAbove) {
        usesReducedCopy_ = true;
        loadingTip_ = new QLabel(QStringLiteral("正在加载..."), this);
        loadingTip_->setObjectName(QStringLiteral("loadingTip"));
        loadingTip_->setAlignment(Qt::AlignCenter);
        loadingTip_->setStyleSheet(QStringLiteral("color:white;font-size:15px;background:rgba(0,0,0,0.6);border-radius:8px"));
        loadingTip_->resize(140, 40);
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

void CommitPictureViewController::showImage(const QImage& image) {
    shown_ = image;
    zoom_ = 1.0;
    applyZoom();
}

void CommitPictureViewController::resizeEvent(QResizeEvent* event) {
    ViewController::resizeEvent(event);
    if (loadingTip_) loadingTip_->move((width() - loadingTip_->width()) / 2, (height() - loadingTip_->height()) / 2);
    applyZoom();
}

void CommitPictureViewController::applyZoom() {
    if (!imageLabel_ || shown_.isNull() || !scroll_) return;
    // At zoom 1 the whole picture fits the view.
    const QSize area = scroll_->viewport()->size();
    const QSize fitted = shown_.size().scaled(area, Qt::KeepAspectRatio);
    const QSize target = fitted * zoom_;
    const qreal dpr = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(shown_.scaled(target * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(dpr);
    imageLabel_->setPixmap(pixmap);
    imageLabel_->resize(target.expandedTo(area));
}

void CommitPictureViewController::setZoomScale(double scale) {
    zoom_ = qBound(1.0, scale, kMaxZoom);
    applyZoom();
}

void CommitPictureViewController::doubleTapAt(QPoint point) {
    if (zoom_ > 1.0) {
        setZoomScale(1.0);
        return;
    }
    // Zoom to the rectangle a third of the view's size centred on the tap.
    const QPoint inImage = imageLabel_->mapFrom(this, point);
    const double fx = imageLabel_->width() > 0 ? double(inImage.x()) / imageLabel_->width() : 0.5;
    const double fy = imageLabel_->height() > 0 ? double(inImage.y()) / imageLabel_->height() : 0.5;
    setZoomScale(kDoubleTapZoom);
    scroll_->horizontalScrollBar()->setValue(int(fx * imageLabel_->width() - scroll_->viewport()->width() / 2));
    scroll_->verticalScrollBar()->setValue(int(fy * imageLabel_->height() - scroll_->viewport()->height() / 2));
}

bool CommitPictureViewController::eventFilter(QObject* watched, QEvent* event) {
    // The picture fits the viewport at zoom 1, so it follows the viewport's size, which the layout
    // settles only after the screen has loaded.
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) applyZoom();
    if (event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        doubleTapAt(static_cast<QWidget*>(watched)->mapTo(this, mouse->position().toPoint()));
        return true;
    }
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            setZoomScale(zoom_ * (wheel->angleDelta().y() > 0 ? 1.25 : 0.8));
            return true;
        }
    }
    return ViewController::eventFilter(watched, event);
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

void CommitPictureViewController::onBack() {
    cancelCompression();
    dismissViewController(true);
}

void CommitPictureViewController::onSendPictureToComputer() {
    cancelCompression();
    VxMessage::createOneMsgByImage(picture_, VxMessage::photoNameForNow());
    MessageListViewController* list = MessageListViewController::shareMessageListView();
    list->scrollListToTop();
    list->dismissViewController(true);
}

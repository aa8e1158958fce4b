/*
 * Shows a chosen picture full screen under a translucent bar, whose send button turns the picture
 * into a photo message. A small, upright picture goes straight to the zoom view. A large or turned
 * one first shows a loading tip while BackgroundWork makes a reduced and/or upright copy on a pool
 * thread; the result callback hides the tip and shows the copy. The status strip switches to its
 * dark style on load and back when the screen disappears. putAway fires once the screen is gone
 * from sight.
 */
#include "view/MessageView/CommitPictureViewController.h"

#include "lib/image/ImageReducer.h"
#include "model/VxMessage.h"
#include "platform/BackgroundWork.h"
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

CommitPictureViewController::~CommitPictureViewController() = default;

void CommitPictureViewController::viewDidLoad() {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("CommitPictureViewController{background:%1}").arg(Theme::css(Theme::palette().media)));
    // Dark strip to match the black background; viewWillDisappear switches it back.
    if (WindowShell* shell = WindowShell::instance()) shell->statusStrip()->setDarkStyle(true);

    // Its own black translucent bar: back on the left, send on the right.
    auto* bar = new CustomNavigationBar(this);
    bar->setObjectName(QStringLiteral("previewBar"));
    bar->setTranslucentBlack(true);
    bar->setTitle(tr("预览"));
    auto* back = CustomNavigationBar::textButton(CustomNavigationBar::backText());
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &QAbstractButton::clicked, this, &CommitPictureViewController::onBack);
    bar->setLeftButton(back);
    auto* send =
        CustomNavigationBar::imageButton(QStringLiteral("commit_normal.png"),
                                         QStringLiteral("commit_press.png"), QSize(kSendButton, kSendButton));
    send->setObjectName(QStringLiteral("sendButton"));
    send->setToolTip(tr("发送到电脑"));
    send->setAccessibleName(tr("发送"));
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
    // Multiplied as doubles so a huge area cannot overflow int. For example, 4000×3000 =
    // 12,000,000 exceeds 9,000,000 and takes a reduced copy; 3000×3000 = 9,000,000 does not, since
    // the test is strictly greater.
    const bool large = double(size.width()) * size.height() > kReducedCopyAbove;
    // Only the case needing no pixel work skips the pool thread; a small but turned picture still
    // needs an upright copy.
    if (!large && picture_.orientation() == OrientedImage::Up) {
        // Shown as it is: the view draws what is visible and makes its own reduced copies off the
        // main thread.
        showImage(picture_.pixels());
        return;
    }
    loadingTip_ = new QLabel(tr("正在加载..."), this);
    loadingTip_->setObjectName(QStringLiteral("loadingTip"));
    loadingTip_->setAlignment(Qt::AlignCenter);
    loadingTip_->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;background:%3;border-radius:%4px")
                                   .arg(Theme::css(Theme::palette().textOnDark))
                                   .arg(kLoadingTipFontPx)
                                   .arg(Theme::css(Theme::palette().mediaBar))
                                   .arg(kLoadingTipRadius));
    loadingTip_->resize(kLoadingTipWidth, kLoadingTipHeight);
    // A turned but small picture arrives here with large false, so it is only turned, at full
    // size, not reduced.
    usesReducedCopy_ = large;
    preparing_ = true;
    // Reducing and turning redraw all of the picture: a pool thread does that while the tip shows.
    // The copy is made without Qt's painter or smooth scaling, which would hand the picture to the
    // GUI's shared drawing threads and hold up the window's own drawing behind it.
    const QSize bounds = QSize(int(kReducedCopySide), int(kReducedCopySide));
    BackgroundWork::run(
        this,
        [picture = picture_, large, bounds] {
            const QImage stored =
                large ? ImageReducer::reducedToFit(picture.pixels(), bounds) : picture.pixels();
            // Turning comes after reducing, so a large picture is turned only at the bounded size.
            return OrientedImage::applyOrientation(stored, picture.orientation());
        },
        [this](const QImage& copy) {
            // Cleared before showing, so isPreparing is already false once the copy is in the zoom
            // view.
            preparing_ = false;
            if (loadingTip_) loadingTip_->hide();
            showImage(copy);
        });
}

void CommitPictureViewController::showImage(const QImage& image) { zoomView_->setImage(image); }

void CommitPictureViewController::resizeEvent(QResizeEvent* event) {
    ViewController::resizeEvent(event);
    // Re-centres the tip on each resize; the tip exists only on the slow path, hence the null
    // check.
    if (loadingTip_) loadingTip_->move((width() - loadingTip_->width()) / 2, (height() - loadingTip_->height()) / 2);
}

// Reports 1.0 until the zoom view has been created.
double CommitPictureViewController::zoomScale() const { return zoomView_ ? zoomView_->zoomScale() : 1.0; }

void CommitPictureViewController::setZoomScale(double scale) {
    if (zoomView_) zoomView_->setZoomScale(scale);
}

void CommitPictureViewController::doubleTapAt(QPoint point) {
    // The point is given in this controller's coordinates and mapped into the zoom view's before
    // forwarding.
    if (zoomView_) zoomView_->doubleTapAt(zoomView_->mapFrom(this, point));
}

void CommitPictureViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (WindowShell* shell = WindowShell::instance()) shell->statusStrip()->setDarkStyle(false);
}

void CommitPictureViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // Emitted each time the screen leaves sight, whether it was sent or backed out of.
    emit putAway();
}

void CommitPictureViewController::onBack() {
    dismissViewController(true);
}

void CommitPictureViewController::onSendPictureToComputer() {
    // The message is made from the original picture, never from the preview's reduced or turned
    // copy.
    VxMessage::createOneMsgByImage(picture_, VxMessage::photoNameForNow());
    MessageListHost* host = host_.get();
    // Without a host (the list is gone or was never set), the preview simply dismisses itself.
    if (!host) {
        dismissViewController(true);
        return;
    }
    // The list is scrolled to the top before the dismissal that brings it back into view.
    host->scrollListToTop();
    host->listScreen()->dismissViewController(true);
}

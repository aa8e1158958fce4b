/*
 * Shows one picture attachment in a zoomable view under translucent bars, first downloading it or
 * waiting for its big thumbnail. viewWillAppear picks an arrangement (downloading, loading, failed
 * or shown) from the attachment's state and then observes its signals. enclosureChanged turns each
 * later change back into an arrangement through showArrangement. loadedImage_ latches once a
 * picture is on screen, so later changes and reappearing keep it. Leaving, by back, Escape or the
 * attachment being released, runs stopForLeaving, guarded by onBacking_, and saving writes to the
 * photo album on a pool thread.
 */
#include "view/ImageBrowserView/ImageBrowserViewController.h"

#include "lib/core/Check.h"
#include "model/Enclosure.h"
#include "model/VxMessage.h"
#include "protocol/ErrorCode.h"
#include "widgets/DownloadProgressBar.h"
#include "widgets/OutcomeOverlay.h"
#include "platform/PhotoAlbum.h"
#include "view/ShareMessageHelper.h"
#include "widgets/ShowInWindow.h"
#include "widgets/ViewOrientationModeController.h"
#include "widgets/ZoomImageView.h"
#include "widgets/AlertView.h"
#include "widgets/Animations.h"
#include "widgets/AnimatedGifView.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/ImageNamed.h"
#include "widgets/NavigationController.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/StatusStrip.h"
#include "widgets/WindowShell.h"

#include <QAbstractButton>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QtConcurrent>

ImageBrowserViewController::ImageBrowserViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("ImageBrowserViewController"));
}

// Drops the connections to the observed attachment; stopObserving returns at once when nothing was
// observed.
ImageBrowserViewController::~ImageBrowserViewController() { stopObserving(); }

void ImageBrowserViewController::setMsg(VxMessage* msg) { msg_ = msg; }

// Null when there is no message, so callers below check it before touching the attachment.
Enclosure* ImageBrowserViewController::enclosure() const { return msg_ ? msg_->enclosure() : nullptr; }

bool ImageBrowserViewController::allowsLandscape() const { return ViewOrientationModeController::canChangeViewToLandscape(); }

void ImageBrowserViewController::viewDidLoad() {
    // A viewer without an attachment is a broken precondition; the title set below reads
    // enclosure() without a check.
    PARCELO_CHECK(enclosure() != nullptr, "_msg.enclosure != nil");
    // Landscape stays allowed only while the viewer is up; stopForLeaving turns it off again.
    ViewOrientationModeController::setCanChangeViewToLandscape(true);
    setAttribute(Qt::WA_StyledBackground);
    const Theme::Palette& colours = Theme::palette();
    setStyleSheet(QStringLiteral("ImageBrowserViewController{background:%1}").arg(Theme::css(colours.media)));
    // Full-screen layout: the picture runs under the translucent bars, so the stack's own bar stays away.
    if (NavigationController* nav = navigationController()) nav->setNavigationBarHidden(true, false);

    zoom_ = new ZoomImageView(this);
    connect(zoom_, &ZoomImageView::singleTapped, this, &ImageBrowserViewController::handleSingleTap);

    bar_ = new CustomNavigationBar(this);
    bar_->setObjectName(QStringLiteral("imageBrowserBar"));
    bar_->setTranslucentBlack(true);
    bar_->setTitle(enclosure()->fileName());
    back_ = CustomNavigationBar::textButton(CustomNavigationBar::backText());
    back_->setObjectName(QStringLiteral("backButton"));
    connect(back_, &QAbstractButton::clicked, this, &ImageBrowserViewController::onBack);
    bar_->setLeftButton(back_);
    save_ =
        OutcomeOverlay::barButton(QStringLiteral("save_button.png"), QStringLiteral("save_button_press.png"),
                                  QStringLiteral("saveButton"), tr("保存到相册"));
    connect(save_, &QAbstractButton::clicked, this, &ImageBrowserViewController::onSaveImage);
    bar_->setRightButton(save_);

    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("toolbarView"));
    toolbar_->setAttribute(Qt::WA_StyledBackground);
    toolbar_->setStyleSheet(QStringLiteral("#toolbarView{background:%1}").arg(Theme::css(colours.mediaBar)));
    auto* toolbarLayout = new QHBoxLayout(toolbar_);
    toolbarLayout->setContentsMargins(ImageBrowserLayout::kToolbarMargin, 0,
                                      ImageBrowserLayout::kToolbarMargin, 0);
    email_ = OutcomeOverlay::barButton(QStringLiteral("ImageBrowser_share_item1.png"),
                                       QStringLiteral("ImageBrowser_share_item1_press.png"),
                                       QStringLiteral("emailButton"), tr("邮件发送"));
    connect(email_, &QAbstractButton::clicked, this, &ImageBrowserViewController::onSendByEmail);
    toolbarLayout->addWidget(email_);
    toolbarLayout->addStretch();

    progress_ = new DownloadProgressBar(this);
    progress_->setObjectName(QStringLiteral("downloadProgress"));
    retry_ = new QPushButton(tr("重试"), this);
    retry_->setObjectName(QStringLiteral("retryButton"));
    retry_->setCursor(Qt::PointingHandCursor);
    retry_->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;background:%2;border:1px solid %3;"
                       "border-radius:%4px;font-size:%5px}QPushButton:pressed{background:%6}")
            .arg(Theme::css(colours.textOnDark), Theme::css(colours.mediaButton),
                 Theme::css(colours.mediaButtonBorder))
            .arg(kRetrySide / 2)
            .arg(ImageBrowserLayout::kRetryFontPx)
            .arg(Theme::css(colours.mediaButtonPressed)));
    connect(retry_, &QPushButton::clicked, this, &ImageBrowserViewController::onRetry);
    // The lambda holds colours by reference, which is fine because it is only called within this
    // method.
    auto makeTip = [this, &colours](const QString& name) {
        auto* tip = new QLabel(this);
        tip->setObjectName(name);
        tip->setAlignment(Qt::AlignCenter);
        tip->setWordWrap(true);
        tip->setStyleSheet(QStringLiteral("QLabel{color:%1;font-size:%2px;background:transparent}")
                               .arg(Theme::css(colours.textOnDark))
                               .arg(ImageBrowserLayout::kTipFontPx));
        return tip;
    };
    errorTip_ = makeTip(QStringLiteral("errorTip"));
    loadingTip_ = makeTip(QStringLiteral("loadingTip"));
    loadingTip_->setText(tr("正在加载图片..."));
    // The overlays start hidden; showArrangement shows whichever ones the current state needs.
    for (QWidget* w : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(retry_), static_cast<QWidget*>(errorTip_),
                       static_cast<QWidget*>(loadingTip_)})
        w->hide();
    // Placed by hand (they overlap), so shown by hand too.
    zoom_->show();
    bar_->show();
    toolbar_->show();
    layoutParts();
}

void ImageBrowserViewController::resizeEvent(QResizeEvent* event) {
    ViewController::resizeEvent(event);
    layoutParts();
}

void ImageBrowserViewController::layoutParts() {
    // resizeEvent can come before viewDidLoad has built the parts, so a missing zoom view means
    // nothing to place yet.
    if (!zoom_) return;
    const int w = width(), h = height();
    zoom_->setGeometry(rect());
    bar_->setGeometry(0, 0, w, kBarHeight);
    toolbar_->setGeometry(0, h - kToolbarHeight, w, kToolbarHeight);
    // For a 400 by 700 view the centre is (200, 350), and each overlay is centred on x = 200 at a
    // fixed offset below y = 350.
    const int cx = w / 2, cy = h / 2;
    using namespace ImageBrowserLayout;
    progress_->setGeometry(cx - kProgressWidth / 2, cy + kProgressBelowCentre, kProgressWidth,
                           kProgressHeight);
    retry_->setGeometry(cx - kRetrySide / 2, cy + kRetryBelowCentre, kRetrySide, kRetrySide);
    // The error tip sits under the retry button, while the loading tip takes the button's own
    // place; the two are never shown together.
    errorTip_->setGeometry(cx - kTipWidth / 2, cy + kRetryBelowCentre + kRetrySide + kErrorTipGap, kTipWidth,
                           kTipHeight);
    loadingTip_->setGeometry(cx - kTipWidth / 2, cy + kRetryBelowCentre, kTipWidth, kTipHeight);
    // Each raise puts a widget on top, so the bars end up above the overlays and everything above
    // the zoom view.
    for (QWidget* w : {static_cast<QWidget*>(progress_), static_cast<QWidget*>(retry_), static_cast<QWidget*>(errorTip_),
                       static_cast<QWidget*>(loadingTip_), static_cast<QWidget*>(bar_), toolbar_})
        w->raise();
}

void ImageBrowserViewController::keyPressEvent(QKeyEvent* event) {
    // Ctrl+R turns the window to the wide shape and back while the viewer allows it.
    if (event->key() == Qt::Key_R && (event->modifiers() & Qt::ControlModifier) && allowsLandscape()) {
        if (WindowShell* shell = WindowShell::instance()) shell->setLandscape(!shell->isLandscape());
        return;
    }
    ViewController::keyPressEvent(event);
}

void ImageBrowserViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (WindowShell* shell = WindowShell::instance()) {
        // The strip's earlier style is kept so that viewWillDisappear can put it back.
        previousDarkStatus_ = shell->statusStrip()->isDarkStyle();
        shell->statusStrip()->setDarkStyle(true);
    }
    // Coming back from the mail program keeps the picture on screen.
    if (loadedImage_) return;
    Enclosure* file = enclosure();
    if (!file) return;
    // A ready thumbnail is shown without observing anything. A downloaded file starts making its
    // thumbnail, and any other file starts downloading; only these two cases observe.
    if (file->isBigThumbGenerated()) {
        showArrangement(Arrangement::Shown);
        return;
    }
    if (file->isDownloaded()) {
        file->startGenBigThumb();
        showArrangement(Arrangement::Loading);
    } else {
        file->startDownloadEnclosure();
        showArrangement(Arrangement::Downloading);
    }
    // observe calls enclosureChanged at once, which may switch the arrangement again, for example
    // to Failed.
    observe();
}

void ImageBrowserViewController::stopForLeaving() {
    // The progress bar is detached from the download before the download is stopped. onBacking_
    // then makes leave and viewWillDisappear skip a second pass.
    stopObserving();
    if (Enclosure* file = enclosure()) {
        file->setDownloadEnclosureProgressDelegate(nullptr);
        file->stopDownloadEnclosure();
    }
    onBacking_ = true;
    ViewOrientationModeController::setCanChangeViewToLandscape(false);
}

void ImageBrowserViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Nothing is ever shown over the viewer, so disappearing is leaving, whichever way it goes
    // (Escape dismisses the stack without the back button).
    if (!onBacking_) stopForLeaving();
    if (WindowShell* shell = WindowShell::instance()) {
        shell->statusStrip()->setDarkStyle(previousDarkStatus_);
        shell->statusStrip()->show();
    }
}

// --- Observing the attachment. ---

void ImageBrowserViewController::observe() {
    // Without this guard the signals would be connected twice, and enclosureChanged would run
    // twice for each change.
    if (registedObserver_) return;
    Enclosure* file = enclosure();
    if (!file) return;
    registedObserver_ = true;
    // Remembered so that stopObserving disconnects the object that was connected, not whatever
    // enclosure() returns later.
    observed_ = file;
    connect(file, &Enclosure::bigThumbLocalPathChanged, this, &ImageBrowserViewController::enclosureChanged);
    connect(file, &Enclosure::lastGetEnclosureErrorChanged, this, &ImageBrowserViewController::enclosureChanged);
    connect(file, &Enclosure::willReleaseChanged, this, &ImageBrowserViewController::enclosureChanged);
    connect(file, &Enclosure::localPathChanged, this, &ImageBrowserViewController::enclosureChanged);
    // The current values count as a first change.
    enclosureChanged();
}

void ImageBrowserViewController::stopObserving() {
    if (!registedObserver_) return;
    registedObserver_ = false;
    // Removes only the connections from the attachment to this controller.
    if (observed_) observed_->disconnect(this);
    observed_ = nullptr;
}

void ImageBrowserViewController::enclosureChanged() {
    Enclosure* file = observed_;
    if (!file) return;
    // Release is checked first: a released attachment closes the viewer whatever its other state.
    if (file->willRelease()) {
        leave();
        return;
    }
    // Order matters: a ready thumbnail wins over a failure, and a failure wins over downloaded.
    // While still downloading, none matches and the arrangement stays as it was.
    if (file->isBigThumbGenerated()) {
        showArrangement(Arrangement::Shown);
    } else if (file->isDownloadEnclosureFailed()) {
        showArrangement(Arrangement::Failed);
    } else if (file->isDownloaded()) {
        showArrangement(Arrangement::Loading);
    }
}

void ImageBrowserViewController::showArrangement(Arrangement arrangement) {
    // Once the picture is on screen, asking for Shown again does nothing, so the image and any GIF
    // widget are not rebuilt.
    if (arrangement == Arrangement::Shown && loadedImage_) return;
    arrangement_ = arrangement;
    Enclosure* file = enclosure();
    switch (arrangement) {
    case Arrangement::Downloading:
        zoom_->setImage(ImageNamed::pixmap(QStringLiteral("downloadUnfinished.png")).toImage());
        progress_->setProgress(0);
        progress_->show();
        // The progress bar receives the download's progress until stopForLeaving clears the
        // delegate.
        if (file) file->setDownloadEnclosureProgressDelegate(progress_);
        retry_->hide();
        errorTip_->hide();
        loadingTip_->hide();
        // Save and mail stay off until a picture is shown; back stays on so the user can still
        // leave.
        setBarButtonsEnabled(false, false, true);
        break;
    // Loading keeps whatever picture and button states were there before, such as the unfinished
    // placeholder.
    case Arrangement::Loading:
        progress_->hide();
        retry_->hide();
        errorTip_->hide();
        loadingTip_->show();
        break;
    case Arrangement::Failed:
        zoom_->setImage(ImageNamed::pixmap(QStringLiteral("downloadError.png")).toImage());
        retry_->show();
        // The text comes from the attachment's last download error code, and is empty without an
        // attachment.
        errorTip_->setText(file ? ErrorCode::errorMsg(file->lastGetEnclosureError()) : QString());
        errorTip_->show();
        progress_->hide();
        loadingTip_->hide();
        setBarButtonsEnabled(false, false, true);
        break;
    case Arrangement::Shown:
        showImage();
        progress_->hide();
        retry_->hide();
        errorTip_->hide();
        loadingTip_->hide();
        setBarButtonsEnabled(true, true, true);
        // Taps are turned on here, once a real picture is in the view.
        zoom_->setTapsEnabled(true);
        break;
    case Arrangement::None: break;
    }
}

void ImageBrowserViewController::showImage() {
    Enclosure* file = enclosure();
    if (!file) return;
    // Latched before the picture is read, so every later Shown request returns early.
    loadedImage_ = true;
    const QImage picture = file->getBigThumbImage();
    if (file->isGif()) {
        // The animation plays from the downloaded file in the picture's place.
        zoom_->setImage(picture);
        auto* gif = new AnimatedGifView(file->absuloteLocalPath(), zoom_->viewport()->size());
        gif->setObjectName(QStringLiteral("animatedGif"));
        zoom_->setContentWidget(gif);
    } else {
        zoom_->setImage(picture);
    }
}

void ImageBrowserViewController::setBarButtonsEnabled(bool save, bool email, bool back) {
    save_->setEnabled(save);
    email_->setEnabled(email);
    back_->setEnabled(back);
}

// --- Taps and the full-screen mode. ---

void ImageBrowserViewController::handleDoubleTap(QPoint point) { zoom_->doubleTapAt(zoom_->mapFrom(this, point)); }

// The window's status strip sits above the screens rather than over them, so it keeps its dark style
// instead of fading: hiding it would only uncover the window's own ground.
void ImageBrowserViewController::handleSingleTap() {
    // Taps are ignored while leaving or while a fade is still running, so two quick taps cannot
    // start crossing fades.
    if (onBacking_ || fading_) return;
    // The states are captured before the fade switches every button off, and they are restored
    // when the fade ends.
    const bool saveOn = save_->isEnabled(), emailOn = email_->isEnabled();
    if (!fullScreenMode_) {
        // Hidden bars cannot be faded out, so full-screen mode is not entered.
        if (toolbar_->isHidden()) return;
        fullScreenMode_ = true;
        fading_ = true;
        // Back is also turned off during the fade, and onBack checks that, so leaving waits for
        // the fade to finish.
        setBarButtonsEnabled(false, false, false);
        Animations::fadeOut(toolbar_, kFullScreenOnMs);
        // Only the bar's fade carries the callback; both fades use the same duration.
        Animations::fadeOut(bar_, kFullScreenOnMs, [this, saveOn, emailOn] {
            fading_ = false;
            setBarButtonsEnabled(saveOn, emailOn, true);
        });
    } else {
        fullScreenMode_ = false;
        fading_ = true;
        setBarButtonsEnabled(false, false, false);
        Animations::fadeIn(toolbar_, kFullScreenOffMs);
        Animations::fadeIn(bar_, kFullScreenOffMs, [this, saveOn, emailOn] {
            fading_ = false;
            setBarButtonsEnabled(saveOn, emailOn, true);
        });
    }
}

// --- Saving, mail, retry, leaving. ---

void ImageBrowserViewController::onSaveImage() {
    Enclosure* file = enclosure();
    // Only a downloaded file has a local path to copy into the album.
    if (!file || !file->isDownloaded()) return;
    // Both buttons stay off until the result arrives, which blocks a second save from starting
    // meanwhile.
    save_->setEnabled(false);
    email_->setEnabled(false);
    QWidget* host = OutcomeOverlay::hostOf(this);
    OutcomeOverlay::showWorking(host, tr("正在保存到本地相册"));
    const QString source = file->absuloteLocalPath();
    const QString name = file->fileName();
    // The watcher is parented to this controller and deletes itself once it has handled its
    // result.
    auto* watcher = new QFutureWatcher<QPair<QString, bool>>(this);
    connect(watcher, &QFutureWatcher<QPair<QString, bool>>::finished, this, [this, watcher, host] {
        watcher->deleteLater();
        // The result pair holds the saved path and whether the album write succeeded.
        const auto [path, ok] = watcher->result();
        save_->setEnabled(true);
        email_->setEnabled(true);
        if (!ok) {
            OutcomeOverlay::showOutcome(host, QStringLiteral("wrong.png"), tr("保存失败"),
                                        kSaveFailedSeconds);
        } else {
            lastSavedPath_ = path;
            ProgressOverlay::hideHUDForView(host, true);
            // On success the working overlay is hidden and a confirmation alert is shown; on
            // failure the outcome overlay shows the failure for kSaveFailedSeconds.
            showInWindow(new AlertView(QString(), tr("成功保存到本地相册"), nullptr, {tr("确定")}, 0));
        }
        emit saveFinished(ok);
    });
    // The album write happens off the main thread; its end comes back here.
    watcher->setFuture(QtConcurrent::run([source, name] {
        OptionalError error;
        const QString path = PhotoAlbum::savePicture(source, name, &error);
        // Success means the call reported no error; the path is kept even when it failed.
        return qMakePair(path, !error.has_value());
    }));
}

void ImageBrowserViewController::onSendByEmail() {
    if (msg_) ShareMessageHelper::shareInstance()->emailMsg(msg_, this);
}

void ImageBrowserViewController::onRetry() {
    // The download is restarted and Downloading attaches the progress bar again.
    if (Enclosure* file = enclosure()) file->startDownloadEnclosure();
    showArrangement(Arrangement::Downloading);
}

void ImageBrowserViewController::onBack() {
    // While the bars fade the back button is off, and so is leaving.
    if (!back_->isEnabled()) return;
    leave();
}

void ImageBrowserViewController::leave() {
    // Leave runs once: a release signal arriving after back was pressed does not dismiss a second
    // time.
    if (onBacking_) return;
    stopForLeaving();
    // The whole navigation stack is dismissed when there is one, otherwise this controller alone.
    ViewController* presented = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
    presented->dismissViewController(true);
}

/*
 * Shows one message's attachment inside the window, choosing a viewer by the attachment's stored
 * file type. PDFs, GIFs and pictures open as pages, office documents are converted to PDF by an
 * external program, text and HTML become a document, mp3 plays in a media player, and any other
 * type gets a tip. viewDidLoad builds the toolbar and the tip. viewDidAppear loads the viewer
 * once: pictures and text are decoded on a pool thread and then handed to setFileView. A left
 * click that is not a drag toggles full screen, which hides the navigation bar and the toolbar.
 * The status strip, the bar style and the landscape permission change when the viewer appears and
 * are put back when it leaves.
 */
#include "view/ImageBrowserView/FileBrowserViewController.h"

#include <QAbstractButton>
#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPdfDocument>
#include <QPdfView>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "lib/image/ImageReducer.h"
#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/VxMessage.h"
#include "platform/AppPaths.h"
#include "platform/BackgroundWork.h"
#include "platform/DesktopLauncher.h"
#include "platform/MediaSupport.h"
#include "platform/TextLinks.h"
#include "view/ShareMessageHelper.h"
#include "widgets/AlertView.h"
#include "widgets/AnimatedGifView.h"
#include "widgets/Animations.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/DarkStyles.h"
#include "widgets/NavigationController.h"
#include "widgets/OutcomeOverlay.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/ShowInWindow.h"
#include "widgets/StatusStrip.h"
#include "widgets/ViewOrientationModeController.h"
#include "widgets/WindowShell.h"
#include "widgets/ZoomImageView.h"

namespace {
// Function-local statics are initialised on first use, and setOpenProgram and setOfficeConverter
// can replace them before any viewer runs a program.
QString& openProgram() {
    static QString program = QStringLiteral("xdg-open");
    return program;
}
QString& officeProgram() {
    static QString program = QStringLiteral("soffice");
    return program;
}
// A tap is a press and release close together; anything longer is a drag or a selection.
constexpr int kTapSlop = 6;
}  // namespace

// Any image goes to PageView, because isImage is tested together with pdf and gif before the
// lists; a type in no list is NotSupported.
FileBrowserViewController::Kind FileBrowserViewController::fileViewTypeByFileType(const QString& fileType, bool isImage) {
    // In this order, with the names exactly as stored: "DOC" is not "doc".
    if (fileType == QLatin1String("pdf") || fileType == QLatin1String("gif") || isImage) return PageView;
    static const QStringList documents = {"doc", "ppt", "xls", "docx", "pptx", "xlsx", "csv", "rtf"};
    if (documents.contains(fileType)) return DocumentPreview;
    static const QStringList texts = {"html", "htm", "txt", "log", "xml"};
    if (texts.contains(fileType)) return TextView;
    if (fileType == QLatin1String("mp3")) return MediaPlayer;
    return NotSupported;
}

// A null enclosure counts as NotSupported.
FileBrowserViewController::Kind FileBrowserViewController::fileViewTypeByFileType(const Enclosure* enclosure) {
    return enclosure ? fileViewTypeByFileType(enclosure->fileType(), enclosure->isImage()) : NotSupported;
}

void FileBrowserViewController::setOpenProgram(const QString& program) { openProgram() = program; }
void FileBrowserViewController::setOfficeConverter(const QString& program) { officeProgram() = program; }
QString FileBrowserViewController::officeConverter() { return officeProgram(); }

FileBrowserViewController::FileBrowserViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("FileBrowserViewController"));
}

FileBrowserViewController::~FileBrowserViewController() {
    stopPlayer();
    if (converter_) {
        // Disconnecting before the kill keeps the conversion's finished and error handlers from
        // reaching this viewer while it is destroyed.
        converter_->disconnect(this);
        converter_->kill();
    }
}

void FileBrowserViewController::setMsg(VxMessage* msg) { msg_ = msg; }

Enclosure* FileBrowserViewController::enclosure() const { return msg_ ? msg_->enclosure() : nullptr; }

// Reads a process-wide flag that viewDidLoad sets to true and that onBack and viewWillDisappear
// set back to false.
bool FileBrowserViewController::allowsLandscape() const { return ViewOrientationModeController::canChangeViewToLandscape(); }

void FileBrowserViewController::viewDidLoad() {
    setAttribute(Qt::WA_StyledBackground);
    Theme::styleSheet(this, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(
            QStringLiteral("FileBrowserViewController{background:%1}").arg(Theme::css(colours.plainGround)));
    });
    QAbstractButton* back = OutcomeOverlay::barButton(QStringLiteral("black_back_button.png"), QStringLiteral("black_back_button_press.png"),
                                                      QStringLiteral("backButton"), tr("返回"));
    connect(back, &QAbstractButton::clicked, this, &FileBrowserViewController::onBack);
    setLeftBarButton(back);
    setTitle(enclosure() ? enclosure()->title() : QString());
    ViewOrientationModeController::setCanChangeViewToLandscape(true);

    tip_ = new QLabel(this);
    tip_->setObjectName(QStringLiteral("tipsForNotSupport"));
    tip_->setAlignment(Qt::AlignCenter);
    tip_->setWordWrap(true);
    Theme::styleSheet(tip_, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(QStringLiteral("QLabel{color:%1;font-size:%2px}")
                           .arg(Theme::css(colours.textSecondary))
                           .arg(FileBrowserLayout::kTipFontPx));
    });
    // The tip stays hidden until showNotSupported. viewDidAppear loads a viewer only while the tip
    // is hidden, so a shown tip prevents a second load.
    tip_->hide();

    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("fileToolbar"));
    toolbar_->setAttribute(Qt::WA_StyledBackground);
    Theme::styleSheet(toolbar_, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(QStringLiteral("#fileToolbar{background:%1}").arg(Theme::css(colours.darkSurface)));
    });
    auto* layout = new QHBoxLayout(toolbar_);
    layout->setContentsMargins(FileBrowserLayout::kToolbarMargin, 0, FileBrowserLayout::kToolbarMargin, 0);
    rebuildToolbarItems();
    layoutParts();
}

// Rebuilds the two toolbar buttons only when none exist yet or the window's landscape state has
// changed, because their images differ by suffix: "_ls1" in landscape, "1" otherwise. The old
// buttons are deleted, and every layout item, the stretch included, is taken out before the new
// ones are added.
void FileBrowserViewController::rebuildToolbarItems() {
    const bool landscape = WindowShell::instance() && WindowShell::instance()->isLandscape();
    if (email_ && landscape == landscapeToolbar_) return;
    landscapeToolbar_ = landscape;
    delete email_;
    delete open_;
    auto* layout = static_cast<QHBoxLayout*>(toolbar_->layout());
    while (layout->count() > 0) delete layout->takeAt(0);
    const QString suffix = landscape ? QStringLiteral("_ls1") : QStringLiteral("1");
    email_ = OutcomeOverlay::barButton(QStringLiteral("ImageBrowser_share_item%1.png").arg(suffix),
                                       QStringLiteral("ImageBrowser_share_item%1_press.png").arg(suffix),
                                       QStringLiteral("emailButton"), tr("邮件发送"));
    connect(email_, &QAbstractButton::clicked, this, &FileBrowserViewController::onSendByEmail);
    open_ = OutcomeOverlay::barButton(QStringLiteral("ImageBrowser_openothers_item%1.png").arg(suffix),
                                      QStringLiteral("ImageBrowser_openothers_item%1_press.png").arg(suffix),
                                      QStringLiteral("openButton"), tr("用其他应用打开"));
    connect(open_, &QAbstractButton::clicked, this, &FileBrowserViewController::onOpenByThirdApp);
    layout->addWidget(email_);
    layout->addStretch();
    layout->addWidget(open_);
}

void FileBrowserViewController::resizeEvent(QResizeEvent* event) {
    ViewController::resizeEvent(event);
    // A turn of the window brings the other shape of the toolbar's images.
    if (toolbar_) rebuildToolbarItems();
    layoutParts();
}

void FileBrowserViewController::layoutParts() {
    if (!toolbar_) return;
    // The toolbar keeps its place at the bottom even while hidden. The viewer area leaves room for
    // it only while it is visible, so in full screen the viewer takes the whole height. The tip is
    // centred in the viewer area.
    const int toolbarHeight = toolbar_->isHidden() ? 0 : kToolbarHeight;
    toolbar_->setGeometry(0, height() - kToolbarHeight, width(), kToolbarHeight);
    const QRect area(0, 0, width(), height() - toolbarHeight);
    if (currentFileView_) currentFileView_->setGeometry(area);
    tip_->setGeometry((width() - kTipWidth) / 2, area.height() / 2 - FileBrowserLayout::kTipHeight / 2,
                      kTipWidth, FileBrowserLayout::kTipHeight);
    toolbar_->raise();
}

void FileBrowserViewController::keyPressEvent(QKeyEvent* event) {
    // Ctrl+R turns the window between portrait and landscape, but only while landscape is allowed.
    if (event->key() == Qt::Key_R && (event->modifiers() & Qt::ControlModifier) && allowsLandscape()) {
        if (WindowShell* shell = WindowShell::instance()) shell->setLandscape(!shell->isLandscape());
        return;
    }
    ViewController::keyPressEvent(event);
}

void FileBrowserViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Remembers the status strip's and the navigation bar's styles before switching both to dark,
    // so viewWillDisappear can put them back. The toolbar is shown here in case it was hidden.
    if (WindowShell* shell = WindowShell::instance()) {
        previousDarkStatus_ = shell->statusStrip()->isDarkStyle();
        shell->statusStrip()->setDarkStyle(true);
    }
    if (NavigationController* nav = navigationController()) {
        previousBarBlack_ = nav->navigationBar()->isTranslucentBlack();
        nav->navigationBar()->setTranslucentBlack(true);
    }
    toolbar_->show();
    rebuildToolbarItems();
}

void FileBrowserViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Loads the viewer on the first appearance only; later appearances find either a viewer or a
    // shown tip and leave it as it is.
    if (!currentFileView_ && tip_->isHidden()) loadFileView();
}

void FileBrowserViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Only leaving hides the viewer (Escape pops it without the back button).
    stopPlayer();
    ViewOrientationModeController::setCanChangeViewToLandscape(false);
    if (WindowShell* shell = WindowShell::instance()) {
        shell->statusStrip()->setDarkStyle(previousDarkStatus_);
        shell->statusStrip()->show();
    }
    if (NavigationController* nav = navigationController()) {
        nav->navigationBar()->setTranslucentBlack(previousBarBlack_);
        // If the viewer is left while in full screen, the navigation bar is unhidden for the
        // screen beneath.
        if (isFullScreen_) nav->setNavigationBarHidden(false, false);
    }
}

// --- The file view. ---

void FileBrowserViewController::loadFileView() {
    Enclosure* file = enclosure();
    kind_ = fileViewTypeByFileType(file);
    // A file that is not yet downloaded gives an empty path. Each loader meets it in its own way:
    // loadText returns with nothing shown, and startOfficePreview shows the tip.
    const QString path = file && file->isDownloaded() ? file->absuloteLocalPath() : QString();
    switch (kind_) {
    case PageView:
        // PDF is tested first, then GIF, and any other PageView kind is treated as a still
        // picture.
        if (file && file->fileType() == QLatin1String("pdf")) {
            setFileView(makePageView(path));
        } else if (file && file->isGif()) {
            setFileView(new AnimatedGifView(path, size()));
        } else {
            loadPicture(path);
        }
        break;
    case DocumentPreview: startOfficePreview(path); break;
    case TextView:
        loadText(path);
        break;
    case MediaPlayer:
        // mp3 plays only when the media support reports that a player is available; otherwise the
        // tip explains why.
        if (MediaSupport::playerAvailable())
            setFileView(makePlayerView(path));
        else
            showNotSupported(tr("无法播放：缺少 GStreamer 播放插件\n可以用邮件发送，或用其他应用打开"));
        break;
    case NotSupported:
        showNotSupported(tr("暂不支持预览此类文件\n可以用邮件发送，或用其他应用打开"));
        break;
    }
}

void FileBrowserViewController::setFileView(QWidget* view) {
    // The previous viewer goes through deleteLater, so events still being delivered to it can
    // finish. Filtering both the view and a scroll area's viewport lets eventFilter see clicks on
    // either.
    if (currentFileView_) currentFileView_->deleteLater();
    currentFileView_ = view;
    view->setParent(this);
    view->installEventFilter(this);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(view)) area->viewport()->installEventFilter(this);
    view->show();
    layoutParts();
}

QWidget* FileBrowserViewController::makePageView(const QString& pdfPath) {
    // One QPdfDocument is reused for every PDF view of this viewer, so loading a new path replaces
    // what an earlier view showed.
    if (!pdf_) pdf_ = new QPdfDocument(this);
    pdf_->load(pdfPath);
    auto* view = new QPdfView;
    view->setObjectName(QStringLiteral("pdfView"));
    view->setDocument(pdf_);
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return view;
}

void FileBrowserViewController::showLoading() {
    // Only one overlay exists at a time; hideLoading clears the pointer so the next showLoading
    // makes a new one.
    if (!loading_) {
        loading_ = ProgressOverlay::showHUDAddedTo(this, false);
        loading_->setObjectName(QStringLiteral("loadingOverlay"));
        loading_->setLabelText(tr("正在加载..."));
    }
}

void FileBrowserViewController::hideLoading() {
    if (loading_) loading_->hide(false);
    loading_ = nullptr;
}

void FileBrowserViewController::loadPicture(const QString& path) {
    showLoading();
    // A camera's picture is decoded on a pool thread, and no larger than the view can show at its
    // largest zoom; the viewer opens on it when it is there.
    BackgroundWork::run(
        this,
        [path] {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QSize stored = reader.size();
            const QSize bound(kLargestPictureSide, kLargestPictureSide);
            if (reader.format() == "jpeg" && stored.isValid() &&
                (stored.width() > kLargestPictureSide || stored.height() > kLargestPictureSide)) {
                // A JPEG is decoded at 1/2, 1/4 or 1/8 straight from its coefficients: the smallest
                // of these that still covers the picture fitted to the bound, and exactly at that
                // size, so the reader never rescales it itself. (The bound is square, so whether
                // the picture is shown turned does not matter.)
                const QSize fitted = stored.scaled(bound, Qt::KeepAspectRatio);
                // Say the bound were 2000 and the JPEG 6000x4000. Fitted is then 2000x1333; 1/8
                // gives 750x500 and 1/4 gives 1500x1000, both too small, so 1/2 gives 3000x2000.
                // If no denominator covers the fitted size, the full size is decoded.
                for (int denominator : {8, 4, 2}) {
                    const QSize reduced((stored.width() + denominator - 1) / denominator,
                                        (stored.height() + denominator - 1) / denominator);
                    if (reduced.width() >= fitted.width() && reduced.height() >= fitted.height()) {
                        reader.setScaledSize(reduced);
                        break;
                    }
                }
            }
            // Whatever the reader returns is then fitted into the bound, so other formats and the
            // reduced JPEGs all end no larger than it. A failed read passes a null image on.
            return ImageReducer::reducedToFit(reader.read(), bound);
        },
        [this](const QImage& image) {
            // The overlay goes as soon as the picture arrives. The zoom view reports single taps
            // itself, which is why eventFilter ignores releases while a ZoomImageView is shown.
            hideLoading();
            auto* picture = new ZoomImageView;
            picture->setImage(image);
            picture->setTapsEnabled(true);
            connect(picture, &ZoomImageView::singleTapped, this, &FileBrowserViewController::handleSingleTap);
            setFileView(picture);
        });
}

void FileBrowserViewController::loadText(const QString& path) {
    const QFileInfo info(path);
    // A missing or unreadable file returns here without either a viewer or a tip.
    if (path.isEmpty() || !info.isReadable()) return;
    // Files over kLargestTextBytes are refused before any reading, and the tip states the limit in
    // whole megabytes.
    if (info.size() > kLargestTextBytes) {
        showNotSupported(tr("文件太大（超过%1MB），无法在此预览\n可以用邮件发送，或用其他应用打开")
                             .arg(kLargestTextBytes / (1024 * 1024)));
        return;
    }
    auto* view = new QTextBrowser;
    view->setObjectName(QStringLiteral("textView"));
    view->setAccessibleName(tr("文件内容"));
    view->setReadOnly(true);
    view->setOpenExternalLinks(true);
    view->setFrameShape(QFrame::NoFrame);
    Theme::styleSheet(view, [=] {
        return QString(QStringLiteral("QTextBrowser{background:%1;padding:%2px;font-size:%3px;color:%4}")
                           .arg(Theme::css(Theme::palette().surface))
                           .arg(FileBrowserLayout::kTextPadding)
                           .arg(kTextPx)
                           .arg(Theme::css(Theme::palette().text))) +
               DarkStyles::scrollBars();
    });
    // Polished first, so that font() already carries the style sheet's font size; the document
    // built off-thread takes that font as its default.
    view->ensurePolished();
    const QFont font = view->font();
    QPointer<QTextBrowser> pending(view);
    // Reading, decoding, finding the links and building the document grow with the file: all of it
    // happens on a pool thread, and the finished document moves to the main thread for the view,
    // which lays it out a screenful at a time.
    showLoading();
    BackgroundWork::run(
        this,
        [path, font,
         // Links are Qt's own blue, which reads on white only: the dark set names its own (a text already
         // shown keeps its links' colour after a switch until it is opened again).
         linkStyle = Theme::scheme() == Theme::Scheme::Dark
                         ? QStringLiteral("a{color:%1}").arg(Theme::css(Theme::palette().accentText))
                         : QString()] {
            // The result travels as a shared pointer to a unique_ptr, so the return value can be
            // copied while exactly one side ends up owning the document. If the file fails to
            // open, it comes back empty.
            auto document = std::make_shared<std::unique_ptr<QTextDocument>>();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) return document;
            // Text from Chinese desktops is usually GB 18030 (a superset of GBK and GB 2312).
            QStringDecoder decoder("GB18030");
            const QByteArray bytes = file.readAll();
            // Falls back to the local 8-bit codec when the decoder has no GB18030.
            const QString text = decoder.isValid() ? decoder.decode(bytes) : QString::fromLocal8Bit(bytes);
            auto made = std::make_unique<QTextDocument>();
            made->setDefaultFont(font);
            if (!linkStyle.isEmpty()) made->setDefaultStyleSheet(linkStyle);
            // TextLinks turns the text into HTML with links, and the pre-wrap div keeps its line
            // breaks and runs of spaces through HTML layout.
            made->setHtml(
                QStringLiteral("<div style='white-space:pre-wrap'>%1</div>").arg(TextLinks::toHtml(text)));
            // A QObject created on the pool thread must move to the main thread before the view
            // there can own and use it.
            made->moveToThread(QCoreApplication::instance()->thread());
            *document = std::move(made);
            return document;
        },
        [this, pending](const std::shared_ptr<std::unique_ptr<QTextDocument>>& document) {
            hideLoading();
            // pending is null if the view was destroyed first, for example when the viewer went
            // away with it as a child. An empty result deletes the unused view.
            if (!pending) return;
            if (!*document) {
                delete pending.data();
                return;
            }
            // Released from the unique_ptr and parented to the view, which owns it from here on.
            QTextDocument* made = document->release();
            made->setParent(pending);
            pending->setDocument(made);
            setFileView(pending);
        });
    // Until it is shown the view belongs to the viewer, so leaving early takes it along.
    view->setParent(this);
    view->hide();
}

QWidget* FileBrowserViewController::makePlayerView(const QString& path) {
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_);
    player_->setSource(QUrl::fromLocalFile(path));

    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("playerView"));
    panel->setAttribute(Qt::WA_StyledBackground);
    using namespace FileBrowserLayout;
    const Theme::Palette& colours = Theme::palette();
    panel->setStyleSheet(QStringLiteral("#playerView{background:%1} QLabel{color:%2}")
                             .arg(Theme::css(colours.darkSurface), Theme::css(colours.textOnDark)));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(kPlayerMargin, kPlayerMargin, kPlayerMargin, kPlayerMargin);
    layout->addStretch();
    auto* note = new QLabel(QStringLiteral("♫"));
    note->setAlignment(Qt::AlignCenter);
    Theme::styleSheet(note, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(QStringLiteral("QLabel{font-size:%1px;color:%2}")
                           .arg(kPlayerGlyphFontPx)
                           .arg(Theme::css(colours.textTertiary)));
    });
    layout->addWidget(note);
    auto* name = new QLabel(enclosure() ? enclosure()->fileName() : QString());
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("QLabel{font-size:%1px}").arg(kPlayerNameFontPx));
    layout->addWidget(name);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("playerPosition"));
    layout->addWidget(slider);
    auto* time = new QLabel(QStringLiteral("0:00 / 0:00"));
    time->setAlignment(Qt::AlignCenter);
    time->setStyleSheet(QStringLiteral("QLabel{font-size:%1px;color:%2}")
                            .arg(kPlayerTimeFontPx)
                            .arg(Theme::css(colours.textOnDarkMuted)));
    layout->addWidget(time);
    auto* play = new QPushButton(tr("暂停"));
    play->setObjectName(QStringLiteral("playButton"));
    play->setFixedHeight(kPlayButtonHeight);
    play->setCursor(Qt::PointingHandCursor);
    play->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-radius:%3px;font-size:%4px}"
                       "QPushButton:pressed{background:%5}")
            .arg(Theme::css(colours.textOnDark), Theme::css(colours.darkControl))
            .arg(kPlayButtonRadius)
            .arg(kPlayButtonFontPx)
            .arg(Theme::css(colours.darkControlPressed)));
    layout->addWidget(play);
    layout->addStretch();

    // Formats milliseconds as minutes and zero-padded seconds; 125000 gives 2:05.
    auto clock = [](qint64 ms) { return QStringLiteral("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0')); };
    connect(player_, &QMediaPlayer::durationChanged, slider, [slider](qint64 d) { slider->setRange(0, int(d)); });
    // While the user holds the slider, its value is left alone so the thumb does not jump back;
    // the time label always follows the player.
    connect(player_, &QMediaPlayer::positionChanged, slider, [this, slider, time, clock](qint64 p) {
        if (!slider->isSliderDown()) slider->setValue(int(p));
        time->setText(clock(p) + QStringLiteral(" / ") + clock(player_->duration()));
    });
    // Only drags seek, through sliderMoved, so the setValue that positionChanged makes never feeds
    // back into the player.
    connect(slider, &QSlider::sliderMoved, player_, [this](int v) { player_->setPosition(v); });
    connect(play, &QPushButton::clicked, player_, [this] {
        if (player_->playbackState() == QMediaPlayer::PlayingState)
            player_->pause();
        else
            player_->play();
    });
    // The caption follows the player's state rather than the click, so it also changes when
    // playback stops by itself.
    connect(player_, &QMediaPlayer::playbackStateChanged, play, [play](QMediaPlayer::PlaybackState state) {
        play->setText(state == QMediaPlayer::PlayingState ? tr("暂停") : tr("播放"));
    });
    // Playback starts as soon as the panel is built, matching the button's first caption.
    player_->play();
    return panel;
}

void FileBrowserViewController::stopPlayer() {
    if (player_) player_->stop();
}

void FileBrowserViewController::showNotSupported(const QString& text) {
    tip_->setText(text);
    tip_->show();
    // Raised so the tip shows above any viewer already in place.
    tip_->raise();
}

void FileBrowserViewController::startOfficePreview(const QString& path) {
    // An undownloaded file or a missing converter shows the tip and reports failure at once
    // through previewFinished(false).
    if (path.isEmpty() || !DesktopLauncher::available(officeProgram())) {
        showNotSupported(tr("暂不支持预览此类文件\n可以用邮件发送，或用其他应用打开"));
        emit previewFinished(false);
        return;
    }
    showNotSupported(tr("正在生成预览..."));
    // LibreOffice writes "<name>.pdf" into the folder it is given: one folder per message, inside our
    // own temporary directory.
    const QString folder = PathMgr::previewFolder(msg_ ? msg_->msgID() : 0);
    AppPaths::makePrivateDirectory(folder);
    const QString pdfPath = QDir(folder).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".pdf"));
    // Any PDF left by an earlier conversion is removed first, so the existence check after the
    // process ends succeeds only on fresh output.
    QFile::remove(pdfPath);
    auto* process = new QProcess(this);
    converter_ = process;
    connect(process, &QProcess::finished, this, [this, process, pdfPath](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        // Success needs a normal exit, exit code 0 and the expected PDF; any other ending shows
        // the tip and emits previewFinished(false). The process deletes itself later either way.
        if (status != QProcess::NormalExit || exitCode != 0 || !QFileInfo::exists(pdfPath)) {
            showNotSupported(tr("暂不支持预览此类文件\n可以用邮件发送，或用其他应用打开"));
            emit previewFinished(false);
            return;
        }
        tip_->hide();
        setFileView(makePageView(pdfPath));
        emit previewFinished(true);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only FailedToStart is handled here, because in that case finished is never emitted; a
        // crash also ends in the finished handler.
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        showNotSupported(tr("暂不支持预览此类文件\n可以用邮件发送，或用其他应用打开"));
        emit previewFinished(false);
    });
    // Runs the converter headless, writing the PDF of path into folder.
    process->start(officeProgram(), {QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                     QStringLiteral("--outdir"), folder, path});
}

// --- Taps, toolbar actions, leaving. ---

bool FileBrowserViewController::eventFilter(QObject* watched, QEvent* event) {
    // Seen together with the view's own handling: the event goes on to the view.
    if (event->type() == QEvent::MouseButtonPress) pressPos_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    // Every filtered object passes through here. A press records its global position, and a left
    // release within kTapSlop of it, measured as a Manhattan length, counts as a tap: 4 px right
    // and 2 px down is a tap, 5 and 3 is not. Taps on a link in the text view, on a button or on
    // the slider are left to those widgets.
    if (event->type() == QEvent::MouseButtonRelease && !qobject_cast<ZoomImageView*>(currentFileView_)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && (mouse->globalPosition().toPoint() - pressPos_).manhattanLength() <= kTapSlop) {
            auto* text = qobject_cast<QTextBrowser*>(currentFileView_);
            const bool onLink = text && watched == text->viewport() && !text->anchorAt(mouse->position().toPoint()).isEmpty();
            if (!onLink && !qobject_cast<QAbstractButton*>(watched) && !qobject_cast<QSlider*>(watched)) handleSingleTap();
        }
    }
    return ViewController::eventFilter(watched, event);
}

void FileBrowserViewController::handleSingleTap() {
    // Each tap flips full screen. Entering hides the navigation bar and fades the toolbar out,
    // laying out again only after the fade so the viewer grows into the freed space. Leaving shows
    // both and lays out at once.
    isFullScreen_ = !isFullScreen_;
    NavigationController* nav = navigationController();
    if (isFullScreen_) {
        if (nav) nav->setNavigationBarHidden(true, true);
        Animations::fadeOut(toolbar_, kFullScreenMs, [this] { layoutParts(); });
    } else {
        if (nav) nav->setNavigationBarHidden(false, true);
        Animations::fadeIn(toolbar_, kFullScreenMs);
        layoutParts();
    }
}

void FileBrowserViewController::onSendByEmail() {
    // Emailing goes through the shared helper with this viewer passed along; nothing happens
    // without a message.
    if (msg_) ShareMessageHelper::shareInstance()->emailMsg(msg_, this);
}

void FileBrowserViewController::onOpenByThirdApp() {
    Enclosure* file = enclosure();
    auto cannotOpen = [] {
        showInWindow(
            new AlertView(tr("无法打开"), tr("此文件无法被其他应用程序打开。"), nullptr, {tr("确定")}, 0));
    };
    // Without a downloaded file or an available open program, the alert shows at once; otherwise
    // cannotOpen is also handed to DesktopLauncher::run.
    if (!file || !file->isDownloaded() || !DesktopLauncher::available(openProgram())) {
        cannotOpen();
        return;
    }
    DesktopLauncher::run(openProgram(), {file->absuloteLocalPath()}, this, cannotOpen);
}

void FileBrowserViewController::onBack() {
    // Stops playback and withdraws landscape before popping, as viewWillDisappear also does when
    // the viewer is left another way.
    stopPlayer();
    ViewOrientationModeController::setCanChangeViewToLandscape(false);
    if (NavigationController* nav = navigationController()) nav->popViewControllerAnimated(true);
}

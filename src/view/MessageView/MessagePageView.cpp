/*
 * Builds one message card out of child widgets of a single card_ widget, and can also measure the
 * card's height without building anything. currentHeight and initPage go through the same parts in
 * the same order (header, text, thumbnail, download panel, menu button), so a measured row matches
 * the built card. A page in a list cell is used as resetState, setMsg, then renderPage. resetState
 * cancels the GIF decode, hides the menu, drops the attachment's connections and deletes the card,
 * and each slot that can still fire afterwards checks for null parts. Text heights and scaled
 * thumbnails are cached because a row is rebuilt each time it scrolls into view.
 */
#include "view/MessageView/MessagePageView.h"

#include "model/Enclosure.h"
#include "model/VxMessage.h"
#include "service/MyHelper.h"
#include "view/MessageView/AttachmentOpener.h"
#include "view/MessageView/FileDownloadCell.h"
#include "view/MessageView/MessagePageLayout.h"
#include "view/ShareMessageHelper.h"
#include "platform/TextLinks.h"
#include "widgets/ActivitySpinner.h"
#include "widgets/AnimatedGifView.h"
#include "widgets/ImageButton.h"
#include "widgets/ImageNamed.h"
#include "widgets/PopTipView.h"
#include "widgets/StatusBarOverlay.h"
#include "widgets/ViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHash>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

using namespace MessagePageLayout;

namespace {

// Starts from the application font so family and style follow the app, and only the pixel size and
// weight change.
QFont pixelFont(int px, bool bold = false) {
    QFont font = QApplication::font();
    font.setPixelSize(px);
    font.setBold(bold);
    return font;
}

// The thumbnail as it is drawn: its natural size in points, upright. Invalid when the file cannot
// be read as a picture.
QSize thumbFileSize(const QString& path) {
    // QImageReader::size reads the header only, so the picture is not decoded just to learn its
    // size.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid()) return {};
    // The reader reports the stored size; for a 90-degree orientation the drawn picture is
    // upright, so width and height swap, e.g. stored 4000x3000 becomes 3000x4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
    return size;
}

// Colours go through palettes, not style sheets: a page is rebuilt for every row that scrolls into
// view, and a style sheet per part made each rebuild parse and match CSS.
void setTextColor(QWidget* widget, Theme::Entry colour) {
    Theme::paint(widget, QPalette::WindowText, colour);
    Theme::paint(widget, QPalette::Text, colour);
}

void fill(QWidget* widget, Theme::Entry colour) {
    Theme::paint(widget, QPalette::Window, colour);
    widget->setAutoFillBackground(true);
}

QSize fitToWidth(QSize size) {
    // Pictures no wider than kThumbMaxWidth keep their natural size, so small ones are never
    // enlarged.
    if (size.width() <= kThumbMaxWidth) return size;
    // Height is scaled by the same ratio as width; qMax keeps at least one pixel, e.g. 1000x2 to a
    // width of 200 gives 0.4, which rounds to 0 and becomes 1.
    return QSize(kThumbMaxWidth, qMax(1, qRound(double(size.height()) * kThumbMaxWidth / size.width())));
}

// The thumbnail as drawn in a row. A row is built again each time it scrolls into view, so the
// decoded and scaled picture is kept in Qt's pixmap cache (bounded, least recently used goes first),
// under the file's path, its time of change and the scale.
QPixmap thumbPixmap(const QString& path, qreal dpr) {
    const QFileInfo info(path);
    // The file size also goes into the key, so a replaced file with the same time of change still
    // misses the cache.
    const QString key = QStringLiteral("parcelo-thumb:%1:%2:%3:%4")
                            .arg(path)
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(info.size())
                            .arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    const QSize shown = fitToWidth(image.size());
    // A picture that already fits is used at its own pixels; a wider one is scaled to shown × dpr
    // device pixels so it stays sharp on high-density screens.
    pixmap = QPixmap::fromImage(
        image.size() == shown ? image
                              : image.scaled(shown * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The ratio makes the scaled pixmap draw at the logical size shown, while an unscaled one
    // draws one pixel per point.
    pixmap.setDevicePixelRatio(image.size() == shown ? 1.0 : dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

bool showsDownloadPanel(const Enclosure* enclosure) {
    // The panel is used for any non-image attachment and for an image that has no thumbnail; a
    // message without an attachment gets none.
    return enclosure && (!enclosure->isImage() || !enclosure->haveThumb());
}

}  // namespace

MessagePageView::MessagePageView(QWidget* parent) : QWidget(parent) {
    // Only the card and its parts paint; the rest of the row stays see-through.
    setAttribute(Qt::WA_TranslucentBackground);
}

// A measuring page has no parent and never builds widgets; initPage returns early for it.
MessagePageView::MessagePageView(VxMessage* msg, bool measuring) : msg_(msg), caculateHeight_(measuring) {}

void MessagePageView::setHost(MessageListHost* host) {
    host_ = host;
    // Passes the host on to a panel that was built before the host was set.
    if (downloadPanel_) downloadPanel_->setHost(host);
}

QWidget* MessagePageView::presentingScreen() {
    MessageListHost* host = host_.get();
    // With no host, or one that is gone, alerts hang off the page itself.
    return host ? static_cast<QWidget*>(host->listScreen()) : this;
}

std::unique_ptr<MessagePageView> MessagePageView::initWithMsg(VxMessage* msg) {
    return std::unique_ptr<MessagePageView>(new MessagePageView(msg, true));
}

// Goes through resetState so a destroyed page leaves no connections on the attachment and no
// running GIF decode.
MessagePageView::~MessagePageView() { resetState(); }

// Only stores the message; the card is rebuilt by renderPage.
void MessagePageView::setMsg(VxMessage* msg) { msg_ = msg; }

double MessagePageView::heightOfComment(const QString& text) {
    // Laying a text out is the dearest part of measuring a row and of building its page, and both
    // happen again each time the row scrolls into view: remember the answer per font and text.
    // Only the main thread measures (it owns the widgets), so the cache needs no lock.
    static QHash<QString, double> known;
    constexpr qsizetype kKnownLimit = 4096;
    const QString key = pixelFont(kTextFontPx).key() + QChar(0x1f) + text;
    if (const auto it = known.constFind(key); it != known.constEnd()) return it.value();
    if (known.size() >= kKnownLimit) known.clear();
    const double height = layOutComment(text);
    known.insert(key, height);
    return height;
}

double MessagePageView::layOutComment(const QString& text) {
    QTextDocument document;
    document.setDefaultFont(pixelFont(kTextFontPx));
    document.setDocumentMargin(0);
    document.setPlainText(text.isEmpty() ? QStringLiteral(" ") : text);
    document.setTextWidth(kTextWrapWidth);
    return qMin<double>(std::ceil(document.size().height()), kTextMaxHeight) + kTextExtra;
}

QSize MessagePageView::thumbViewSize(VxMessage* msg) {
    Enclosure* enclosure = msg ? msg->enclosure() : nullptr;
    if (enclosure && enclosure->isThumbDownloaded()) {
        QSize size = thumbFileSize(enclosure->absuloteThumbPath());
        if (size.isValid()) return QSize(kThumbMaxWidth, fitToWidth(size).height());
    }
    return QSize(kThumbPlaceholderWidth, kThumbPlaceholderHeight);
}

double MessagePageView::currentHeight() const {
    // A page without a message still reports the empty card's top and bottom margins.
    if (!msg_) return kBodyTop + kCardBottom;
    double height = kBodyTop;
    // Each term here must match a part added in initPage, in the same order and with the same
    // gaps, or the row and its card differ in height.
    if (!msg_->content().isEmpty()) height += heightOfComment(msg_->content()) + kTextGap;
    Enclosure* enclosure = msg_->enclosure();
    if (enclosure && enclosure->haveThumb())
        height += kThumbGapAbove + thumbViewSize(msg_).height() + kThumbGapBelow;
    if (showsDownloadPanel(enclosure)) height += kPanelGapAbove + kPanelHeight + kPanelGapBelow;
    return height + kCardBottom;
}

void MessagePageView::renderPage() { initPage(); }

void MessagePageView::resetState() {
    cancelGif();
    hidePopView();
    // Measuring pages never connect to the attachment, so they have nothing to disconnect.
    if (msg_ && msg_->enclosure() && !caculateHeight_) {
        // Only the page that is the receiver lets go of it; another page may have taken over.
        msg_->enclosure()->disconnect(this);
    }
    // Deleting the card frees every part with it; the pointers are nulled so setProgress,
    // eventFilter, activate and asynRenderGifImage see no parts after a reset.
    delete card_;
    card_ = nullptr;
    textView_ = nullptr;
    thumbView_ = nullptr;
    thumbImage_ = nullptr;
    overlayText_ = nullptr;
    percentLabel_ = nullptr;
    downloadPanel_ = nullptr;
    menuButton_ = nullptr;
    thumbTap_ = ThumbTap::None;
}

void MessagePageView::initPage() {
    // Measuring pages and pages without a message build nothing.
    if (caculateHeight_ || !msg_) return;
    // A second renderPage without a reset replaces the old card instead of stacking a new one on
    // it.
    delete card_;
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("card"));
    const int height = qRound(currentHeight());
    // The card is the body width plus an inset on each side, and its content height plus the top
    // inset.
    card_->setGeometry(0, 0, kCardX * 2 + kCardWidth, kCardY + height);

    auto* background = new QLabel(card_);
    background->setGeometry(kCardX, kCardY, kCardWidth, height);
    // The lambda stretches the card image to this height with fixed top and bottom caps;
    // Theme::follow lets the picture be drawn again for a new theme.
    Theme::follow(background, [background, height] {
        background->setPixmap(ImageNamed::stretchable(QStringLiteral("message_page.png"),
                                                      QSize(kCardWidth, height), kCardTopCap, kCardTopCap));
    });
    // Two one-pixel lines, the lower one in the highlight colour.
    for (int y : {kRuleY, kRuleY + 1}) {
        auto* rule = new QWidget(card_);
        rule->setGeometry(kRuleX, y, kRuleWidth, 1);
        fill(rule, y == kRuleY ? &Theme::Palette::cardRule : &Theme::Palette::cardRuleHighlight);
    }

    addHeader();
    // b is the running top: each part returns where the next one starts, so the menu button ends
    // up below the last part present.
    int b = kBodyTop;
    if (!msg_->content().isEmpty()) b = addTextView(b);
    Enclosure* enclosure = msg_->enclosure();
    if (enclosure && enclosure->haveThumb()) b = addThumbView(b);
    if (showsDownloadPanel(enclosure)) {
        addDownloadPanel(b + kPanelGapAbove);
        b += kPanelGapAbove + kPanelHeight + kPanelGapBelow;
    }
    menuButton_ = new ImageButton(QStringLiteral("menu_button.png"), QStringLiteral("menu_button_press.png"),
                                  QSize(kMenuButtonWidth, kMenuButtonHeight), card_);
    menuButton_->setObjectName(QStringLiteral("menuButton"));
    menuButton_->setGeometry(kMenuButtonX, b, kMenuButtonWidth, kMenuButtonHeight);
    menuButton_->setToolTip(tr("菜单"));
    menuButton_->setAccessibleName(tr("菜单"));
    menuButton_->setAccessibleDescription(tr("复制、转发或删除这条消息"));
    menuButton_->setCursor(Qt::PointingHandCursor);
    connect(menuButton_, &QAbstractButton::clicked, this, &MessagePageView::onManagerButton);
    card_->show();
    // Runs last, because the summary reads the parts that were just built.
    updateAccessibleSummary();
}

QString MessagePageView::accessibleSummary() const {
    if (!msg_) return QString();
    // One item for a screen reader: who sent it and when, what it says or carries, and where its
    // transfer stands, in the order the card shows them.
    QStringList parts{msg_->title().simplified(),
                      MyHelper::shareHelper()->getReadableTime(
                          QDateTime::fromMSecsSinceEpoch(qint64(msg_->createTime() * 1000)))};
    if (!msg_->content().isEmpty()) parts << msg_->content().simplified();
    // The panel comes first: a non-image attachment with a thumbnail has both, and the panel then
    // states the transfer.
    if (downloadPanel_) {
        parts << downloadPanel_->accessibleSummary();
    } else if (thumbView_) {
        parts << tr("图片");
        if (overlayText_) parts << overlayText_->text();
        if (percentLabel_ && !percentLabel_->text().isEmpty()) parts << percentLabel_->text();
    }
    // Drops empty items, such as an empty title, so the join does not produce doubled separators.
    parts.removeAll(QString());
    return parts.join(tr("，"));
}

void MessagePageView::updateAccessibleSummary() {
    // A changed name is announced by Qt itself, so the state read out stays the current one.
    const QString summary = accessibleSummary();
    // Setting the name only when it differs avoids announcing the same state again.
    if (accessibleName() != summary) setAccessibleName(summary);
}

void MessagePageView::addHeader() {
    auto* header = new QWidget(card_);
    header->setGeometry(kHeaderX, kHeaderY, kHeaderWidth, kHeaderHeight + 4);
    const QString time = MyHelper::shareHelper()->getReadableTime(QDateTime::fromMSecsSinceEpoch(qint64(msg_->createTime() * 1000)));
    // A time text shorter than kLongTimeChars puts the clock at a different x from a longer one,
    // and the title and time label are placed from that x.
    const int clockX = time.size() < kLongTimeChars ? kClockXShortTime : kClockXLongTime;

    // A sealed message carries a small lock before its title; the title moves over to make room.
    int titleX = 0;
    if (msg_->isSealed()) {
        auto* lock = new QLabel(header);
        lock->setObjectName(QStringLiteral("sealedLock"));
        lock->setGeometry(0, 2, kLockSize, kLockSize);
        lock->setPixmap(ImageNamed::pixmap(QStringLiteral("lock_icon.png"), QSize(kLockSize, kLockSize)));
        const QString meaning = msg_->sealed() == VxMessage::SealedOpened
                                    ? tr("加密消息：只有这台设备能打开")
                                    : tr("加密消息：这台设备无法打开");
        lock->setToolTip(meaning);
        lock->setAccessibleName(meaning);
        titleX = kLockSize + kLockGap;
    }

    auto* title = new QLabel(header);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setFont(pixelFont(kTitleFontPx, true));
    setTextColor(title, &Theme::Palette::cardTitle);
    // The title runs from the lock (or the left edge) to 4 points before the clock; the elided
    // text uses that same width, and the tooltip keeps the full title.
    title->setGeometry(titleX, 0, clockX - 4 - titleX, kHeaderHeight + 4);
    title->setText(title->fontMetrics().elidedText(msg_->displayTitle(), Qt::ElideRight, clockX - 4 - titleX));
    title->setToolTip(msg_->displayTitle());

    auto* clock = new QLabel(header);
    clock->setGeometry(clockX, 2, kClockSize, kClockSize);
    Theme::follow(clock, [clock] {
        clock->setPixmap(ImageNamed::pixmap(QStringLiteral("time_icon.png"), QSize(kClockSize, kClockSize)));
    });

    auto* timeLabel = new QLabel(header);
    timeLabel->setObjectName(QStringLiteral("timeLabel"));
    timeLabel->setFont(pixelFont(kTimeFontPx));
    setTextColor(timeLabel, &Theme::Palette::cardDetail);
    timeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The time label fills from just after the clock to the header's right edge and is
    // right-aligned.
    timeLabel->setGeometry(clockX + kClockSize + 2, 0, kHeaderWidth - clockX - kClockSize - 2, kHeaderHeight + 4);
    timeLabel->setText(time);
}

int MessagePageView::addTextView(int top) {
    // The height comes from the same cached measure that currentHeight uses, so the view fits its
    // slot in the row.
    const int height = qRound(heightOfComment(msg_->content()));
    textView_ = new QTextBrowser(card_);
    textView_->setObjectName(QStringLiteral("textView"));
    textView_->setAccessibleName(tr("消息正文"));
    textView_->setGeometry(kTextX, top, kTextWidth, height);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->setReadOnly(true);
    textView_->setOpenExternalLinks(true);
    textView_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // A click still selects text; Tab walks rows, not the links inside them.
    textView_->setFocusPolicy(Qt::ClickFocus);
    textView_->setFont(pixelFont(kTextFontPx));
    QPalette textPalette = textView_->palette();
    // A transparent base lets the card background show through the text.
    textPalette.setColor(QPalette::Base, Qt::transparent);
    textView_->setPalette(textPalette);
    Theme::paint(textView_, QPalette::Text, &Theme::Palette::cardText);
    textView_->viewport()->setAutoFillBackground(false);
    // Half the spare width goes on each side, so the text wraps at kTextWrapWidth, the width
    // layOutComment measures with.
    textView_->document()->setDocumentMargin((kTextWidth - kTextWrapWidth) / 2);
    // Links take their colour when the text is laid out, so a switch lays it out again.
    Theme::follow(textView_, [view = textView_, html = TextLinks::toHtml(msg_->content())] {
        view->document()->setDefaultStyleSheet(
            QStringLiteral("a{color:%1;text-decoration:none}").arg(Theme::css(Theme::palette().accentText)));
        view->setHtml(html);
    });
    return top + height + kTextGap;
}

int MessagePageView::addThumbView(int top) {
    Enclosure* enclosure = msg_->enclosure();
    // A photo waiting to be sent resumes as soon as its page is shown.
    if (!msg_->uploadFailed() && msg_->needUpload()) msg_->startUpload();

    const QSize viewSize = thumbViewSize(msg_);
    // The real picture is used only when the thumbnail is downloaded, the measured view has the
    // full thumbnail width, and the file reads as a picture; in every other case the view shows
    // the loading placeholder at placeholder size.
    const bool placeholder = !(enclosure->isThumbDownloaded() && viewSize.width() == kThumbMaxWidth &&
                               thumbFileSize(enclosure->absuloteThumbPath()).isValid());
    thumbView_ = new QWidget(card_);
    thumbView_->setObjectName(QStringLiteral("thumbView"));
    const int y = top + kThumbGapAbove;
    thumbView_->setGeometry(placeholder ? kThumbPlaceholderX : kThumbX, y, viewSize.width(), viewSize.height());
    thumbImage_ = new QLabel(thumbView_);
    thumbImage_->setGeometry(0, 0, viewSize.width(), viewSize.height());
    thumbImage_->setAlignment(Qt::AlignCenter);

    if (!placeholder) {
        thumbImage_->setPixmap(thumbPixmap(enclosure->absuloteThumbPath(), devicePixelRatioF()));
        // The still picture shows at once; the generator later passes an animated view to
        // asynRenderGifImage.
        if (enclosure->isGif()) {
            gifGenerator_ = std::make_unique<GifGenerator>(enclosure->absuloteThumbPath(), viewSize, this);
            gifGenerator_->start();
        }
        // Any state other than normal gets an overlay: a failed upload shows the retry text with
        // the failure icon; otherwise the page registers for progress and shows the value the
        // attachment has stored.
        switch (msg_->currentState()) {
        case MsgStateNormal:
            break;
        default:
            if (msg_->uploadFailed()) {
                addThumbOverlay(tr("上传失败，点击图片重新上传"), true, false);
            } else {
                addThumbOverlay(tr("正在为您上传照片..."), false, true);
                enclosure->setUploadEnclosureProgressDelegate(this);
                setProgress(enclosure->uploadProgress());
            }
        }
    } else {
        thumbImage_->setPixmap(ImageNamed::pixmap(QStringLiteral("thumb_loading.png"), viewSize));
        // A failed thumbnail download is tried again whenever the page is shown; a photo still to
        // be sent only shows its preparing or failed overlay.
        if (enclosure->isDownloadThumbFailed()) {
            enclosure->startDownloadThumb();
        } else if (msg_->needUpload()) {
            if (msg_->uploadFailed())
                addThumbOverlay(tr("生成上传任务失败，请重新选择照片上传!"), true, false);
            else
                addThumbOverlay(tr("正在准备为您上传..."), false, false);
        } else {
            enclosure->startDownloadThumb();
        }
    }

    if (enclosure->isImage()) {
        // Retry needs the original picture to still exist; Browse needs nothing left to send. In
        // any other case a tap does nothing.
        if (msg_->uploadFailed() && !msg_->originalImageMiss())
            thumbTap_ = ThumbTap::Retry;
        else if (!msg_->needUpload())
            thumbTap_ = ThumbTap::Browse;
        if (thumbTap_ != ThumbTap::None) {
            thumbView_->setCursor(Qt::PointingHandCursor);
            // Both are filtered because the label covers the whole view, so a click lands on
            // whichever one is on top.
            thumbView_->installEventFilter(this);
            thumbImage_->installEventFilter(this);
        }
    }
    return y + viewSize.height() + kThumbGapBelow;
}

void MessagePageView::addThumbOverlay(const QString& text, bool failedIcon, bool spinnerAndPercent) {
    auto* overlay = new QWidget(thumbView_);
    overlay->setObjectName(QStringLiteral("thumbOverlay"));
    overlay->setGeometry(thumbView_->rect());
    // The overlay lets clicks through to the picture underneath, so a failed upload can be retried
    // by tapping it.
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    fill(overlay, &Theme::Palette::mediaBar);
    const QPoint centre = overlay->rect().center();

    overlayText_ = new QLabel(text, overlay);
    overlayText_->setFont(pixelFont(kOverlayFontPx));
    setTextColor(overlayText_, &Theme::Palette::textOnDark);
    overlayText_->setAlignment(Qt::AlignCenter);
    // The 24-point-high text is centred on a line kOverlayTextAboveCentre above the middle; the
    // icon or the spinner and percentage sit at or below the middle.
    overlayText_->setGeometry(0, centre.y() - kOverlayTextAboveCentre - 12, overlay->width(), 24);

    if (failedIcon) {
        auto* icon = new QLabel(overlay);
        icon->setGeometry(centre.x() - kUploadFailedIconWidth / 2, centre.y() + kOverlayIconBelowCentre - kUploadFailedIconHeight / 2,
                          kUploadFailedIconWidth, kUploadFailedIconHeight);
        icon->setPixmap(ImageNamed::pixmap(QStringLiteral("uploadfailed.png"), QSize(kUploadFailedIconWidth, kUploadFailedIconHeight)));
    }
    if (spinnerAndPercent) {
        Spinner::Style style;
        style.inner = kSpinnerInner;
        style.outer = kSpinnerOuter;
        style.width = kSpinnerSpokeWidth;
        style.colour = Theme::palette().textOnDark;
        auto* spinner = new ActivitySpinner(style, overlay);
        spinner->setObjectName(QStringLiteral("spinner"));
        spinner->setGeometry(centre.x() - kSpinnerSide / 2, centre.y() - kSpinnerSide / 2, kSpinnerSide,
                             kSpinnerSide);
        percentLabel_ = new QLabel(overlay);
        percentLabel_->setObjectName(QStringLiteral("percentLabel"));
        percentLabel_->setFont(pixelFont(kOverlayFontPx));
        setTextColor(percentLabel_, &Theme::Palette::textOnDark);
        percentLabel_->setAlignment(Qt::AlignCenter);
        percentLabel_->setGeometry(centre.x() - kPercentLabelWidth / 2, centre.y() + kOverlayLabelBelowCentre - kPercentLabelHeight / 2,
                                   kPercentLabelWidth, kPercentLabelHeight);
    }
}

void MessagePageView::addDownloadPanel(int top) {
    downloadPanel_ = new FileDownloadCell(card_);
    downloadPanel_->setGeometry(kPanelX, top, kPanelWidth, kPanelHeight);
    downloadPanel_->setHost(host_.get());
    downloadPanel_->setMsg(msg_);
    // A change in the panel's transfer state updates the card's spoken summary.
    connect(downloadPanel_, &FileDownloadCell::accessibleSummaryChanged, this,
            &MessagePageView::updateAccessibleSummary);
}

QString MessagePageView::uploadPercentText(float progress) {
    // int() truncates, so with a fraction of 95, p = 0.5 gives 47.5 and shows 47%.
    return QStringLiteral("%1%").arg(int(progress * kUploadShownFraction));
}

void MessagePageView::setProgress(float progress) {
    // The attachment keeps the fraction itself (it relays the upload to this receiver), so a page
    // rebuilt mid-upload starts from the stored value.
    if (percentLabel_) percentLabel_->setText(uploadPercentText(progress));
    // Progress can arrive after a reset, when there is no card whose summary could change.
    if (card_) updateAccessibleSummary();
}

void MessagePageView::asynRenderGifImage(AnimatedGifView* view) {
    // The page was reset before decoding finished: no view can take the animation, so it is
    // deleted here.
    if (!thumbView_ || !thumbImage_) {
        delete view;
        return;
    }
    // Clears the still picture, so only the animation shows.
    thumbImage_->clear();
    view->setParent(thumbView_);
    view->setGeometry(thumbView_->rect());
    // Lowered beneath the overlay so an upload overlay stays on top of the animation.
    view->lower();
    view->show();
    thumbView_->setAttribute(Qt::WA_NoSystemBackground);
    // The generator has delivered its view and is released here.
    cancelGif();
}

void MessagePageView::cancelGif() {
    if (gifGenerator_) {
        gifGenerator_->cancel();
        gifGenerator_.reset();
    }
}

bool MessagePageView::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == thumbView_ || watched == thumbImage_) && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left-button release acts, and it is consumed; other buttons and events go on to
        // the base filter.
        if (mouse->button() == Qt::LeftButton) {
            if (thumbTap_ == ThumbTap::Retry) retryUpload();
            if (thumbTap_ == ThumbTap::Browse) browseOriginalImage();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MessagePageView::activate() {
    // Keyboard and screen reader activation follows the same order as the card's taps: the
    // picture's action first, then the panel's button by its state.
    if (thumbTap_ == ThumbTap::Retry) {
        retryUpload();
        return;
    }
    if (thumbTap_ == ThumbTap::Browse) {
        browseOriginalImage();
        return;
    }
    if (!downloadPanel_) return;
    switch (downloadPanel_->arrangement()) {
    case FileDownloadCell::Arrangement::Waiting:
    case FileDownloadCell::Arrangement::Failed:
        downloadPanel_->onStartDownloadEnclosure();
        break;
    case FileDownloadCell::Arrangement::Downloaded:
        downloadPanel_->onOpen();
        break;
    case FileDownloadCell::Arrangement::Downloading:
        break;
    }
}

void MessagePageView::browseOriginalImage() {
    if (!msg_ || !msg_->enclosure()) return;
    AttachmentOpener::openImage(host_.get(), msg_);
}

void MessagePageView::retryUpload() {
    if (!msg_ || !msg_->enclosure()) return;
    // Registers again before restarting, so progress reaches this page even if the attachment was
    // relaying to another one.
    msg_->enclosure()->setUploadEnclosureProgressDelegate(this);
    msg_->startUpload();
}

// --- The menu. ---

void MessagePageView::onManagerButton() {
    if (!msg_ || !menuButton_) return;
    hidePopView();
    // A message that is not in the normal state, such as one still uploading, offers only delete.
    const bool deleteOnly = msg_->currentState() != MsgStateNormal;
    // The panel has no parent; it is handed to the PopTipView, which holds it.
    auto* panel = new QWidget;
    panel->setFixedSize(deleteOnly ? kMenuWidthDeleteOnly : kMenuWidthFull, kMenuHeight);
    auto addItem = [&](const QString& image, const QString& name, int x, void (MessagePageView::*slot)(),
                       const QString& spoken) {
        auto* button = new ImageButton(image, {}, QSize(kMenuItemWidth, kMenuItemHeight), panel);
        button->setObjectName(name);
        button->setAccessibleName(spoken);
        button->setGeometry(x, 0, kMenuItemWidth, kMenuItemHeight);
        connect(button, &QAbstractButton::clicked, this, slot);
    };
    if (deleteOnly) {
        addItem(QStringLiteral("delete_icon.png"), QStringLiteral("deleteButton"), kMenuDeleteOnlyX,
                &MessagePageView::onDeleteMsg, tr("删除"));
    } else {
        addItem(QStringLiteral("copy.png"), QStringLiteral("copyButton"), kMenuCopyX,
                &MessagePageView::onCopyMsg, tr("复制"));
        addItem(QStringLiteral("sharemsg.png"), QStringLiteral("forwardButton"), kMenuForwardX,
                &MessagePageView::popShareSheet, tr("转发"));
        addItem(QStringLiteral("delete_icon.png"), QStringLiteral("deleteButton"), kMenuDeleteX,
                &MessagePageView::onDeleteMsg, tr("删除"));
    }
    popTip_ = new PopTipView(panel);
    popTip_->setBackgroundColor(Theme::palette().popTip);
    connect(popTip_, &PopTipView::dismissedByUser, this, &MessagePageView::hidePopView);
    // Scrolling to the top is turned off while the menu is open, and hidePopView turns it back on.
    if (MessageListHost* host = host_.get()) host->enableScrollToTop(false);
    popTip_->presentPointingAtView(menuButton_, window(), true);
}

void MessagePageView::hidePopView() {
    // Safe to call when no menu is open, which lets resetState and each menu item call it
    // unconditionally.
    if (!popTip_) return;
    if (MessageListHost* host = host_.get()) host->enableScrollToTop(true);
    // popTip_ is a QPointer, so a menu that is already gone reads as null and is not touched.
    popTip_->dismissAnimated(false);
    popTip_ = nullptr;
}

void MessagePageView::onCopyMsg() {
    hidePopView();
    if (!msg_) return;
    QApplication::clipboard()->setText(msg_->shareContent());
    StatusBarOverlay::sharedInstance()->postImmediateMessage(tr("复制成功"), 2.0, false);
}

void MessagePageView::popShareSheet() {
    hidePopView();
    // The page is the sheet's delegate: index 0 forwards by SMS, 1 by email, and any other index,
    // such as cancel, does nothing.
    auto* sheet = new ActionSheet(tr("请选择需要的操作"), this, tr("取消"), {tr("短信转发"), tr("邮件转发")});
    sheet->showInView(window());
}

void MessagePageView::actionSheet(ActionSheet*, int buttonIndex) {
    if (buttonIndex == 0) onSendByMsg();
    if (buttonIndex == 1) onSendByEmail();
}

void MessagePageView::onSendByMsg() {
    if (msg_) ShareMessageHelper::shareInstance()->smsMsgContent(msg_, presentingScreen());
}

void MessagePageView::onSendByEmail() {
    if (msg_) ShareMessageHelper::shareInstance()->emailMsgContent(msg_, presentingScreen());
}

void MessagePageView::onDeleteMsg() {
    hidePopView();
    MessageListHost* host = host_.get();
    // The host asks for confirmation and deletes; without a host the menu only closes.
    if (msg_ && host) host->presentDeleteAlertView(msg_);
}

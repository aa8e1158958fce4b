/*
 * Builds and drives the download panel of a file attachment. setMsg detaches from the previous
 * attachment, fills in the name, size and icon, and picks the arrangement from the attachment's
 * state. showArrangement alone decides which parts show, and while downloading it makes the
 * progress bar the attachment's progress delegate. observe connects to the attachment's error,
 * release and local-path signals once per attachment, and detach undoes that. A download that
 * finishes switches the panel to downloaded and opens the file through the host list and
 * AttachmentOpener.
 */
#include "view/MessageView/FileDownloadCell.h"

#include "model/Enclosure.h"
#include "model/VxMessage.h"
#include "protocol/ErrorCode.h"
#include "service/MyHelper.h"
#include "view/MessageView/AttachmentOpener.h"
#include "platform/IconForFileType.h"
#include "widgets/DownloadProgressBar.h"
#include "view/MessageView/MessagePageLayout.h"
#include "widgets/ImageNamed.h"
#include "widgets/PlainButton.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

using namespace FileDownloadCellLayout;

namespace {
// All three buttons get the same rectangle; showArrangement keeps exactly one of them visible in
// each arrangement.
QAbstractButton* panelButton(const QString& text, const QString& name, QWidget* parent, bool primary) {
    auto* button = new PlainButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(kButtonX, kButtonY, kButtonWidth, kButtonHeight);
    button->setCursor(Qt::PointingHandCursor);
    // Enter on the message's row presses it; Tab walks rows, not the buttons inside them.
    button->setFocusPolicy(Qt::NoFocus);
    button->setPixelSize(kButtonFontPx);
    button->setCornerRadius(kButtonRadius);
    // Colours are applied again on each theme switch: primary buttons get the filled accent
    // colours, the others the tinted pair.
    Theme::follow(button, [button, primary] {
        const Theme::Palette& colours = Theme::palette();
        if (primary)
            button->setColors(colours.textOnDark, colours.accent, colours.accentPressed);
        else
            button->setColors(colours.accentText, colours.accentTint, colours.accentTintPressed);
    });
    return button;
}

void setTextColor(QWidget* widget, Theme::Entry colour) {
    Theme::paint(widget, QPalette::WindowText, colour);
}

// The file type's icon, drawn again after a switch of colours or zoom (the cell is reused for other files,
// so the name rides on the label).
void drawIcon(QLabel* icon) {
    const QString name = icon->property("iconName").toString();
    if (!name.isEmpty()) icon->setPixmap(ImageNamed::pixmap(name, QSize(kIconSize, kIconSize)));
}

}  // namespace

FileDownloadCell::FileDownloadCell(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FileDownloadCell"));
    iconLabel_ = new QLabel(this);
    iconLabel_->setGeometry(kIconX, kIconY, kIconSize, kIconSize);
    // The icon is redrawn from the name stored on the label, so a theme or zoom change keeps
    // whichever file the cell now shows.
    Theme::follow(iconLabel_, [icon = iconLabel_] { drawIcon(icon); });
    titleLabel_ = new QLabel(this);
    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    QFont titleFont = QApplication::font();
    titleFont.setPixelSize(kTitleFontPx);
    titleLabel_->setFont(titleFont);
    setTextColor(titleLabel_, &Theme::Palette::cardNote);
    failureLabel_ = new QLabel(this);
    failureLabel_->setObjectName(QStringLiteral("failureLabel"));
    QFont failureFont = QApplication::font();
    failureFont.setPixelSize(kFailureFontPx);
    failureLabel_->setFont(failureFont);
    setTextColor(failureLabel_, &Theme::Palette::error);
    failureLabel_->setGeometry(kTitleX, kFailureY, kTitleWidth, kFailureHeight);
    progress_ = new DownloadProgressBar(this);
    progress_->setGeometry(kTitleX, kProgressY, kTitleWidth, kProgressHeight);
    downloadButton_ = panelButton(tr("下载"), QStringLiteral("downloadButton"), this, true);
    cancelButton_ = panelButton(tr("取消"), QStringLiteral("cancelButton"), this, false);
    openButton_ = panelButton(tr("打开"), QStringLiteral("openButton"), this, true);
    downloadButton_->setAccessibleDescription(tr("下载这个文件，下载完成后打开"));
    cancelButton_->setAccessibleDescription(tr("停止下载这个文件"));
    openButton_->setAccessibleDescription(tr("打开下载好的文件"));
    // valueChanged fires for each thousandth. Announcing only when the whole percent changes
    // spares a screen reader up to ten updates per percent. spokenPercent_ starts at -1, so the
    // first value, even 0, is announced.
    connect(progress_, &QProgressBar::valueChanged, this, [this] {
        const int percent = int(progress_->fraction() * 100);
        if (percent == spokenPercent_) return;
        spokenPercent_ = percent;
        emit accessibleSummaryChanged();
    });
    connect(downloadButton_, &QAbstractButton::clicked, this, &FileDownloadCell::onStartDownloadEnclosure);
    connect(cancelButton_, &QAbstractButton::clicked, this, &FileDownloadCell::onCancelDownload);
    connect(openButton_, &QAbstractButton::clicked, this, &FileDownloadCell::onOpen);
    // No attachment yet, so showArrangement only sets visibility and returns before touching a
    // file.
    showArrangement(Arrangement::Waiting);
}

// Detaching on destruction stops the attachment's signals and progress delegate from still
// pointing at this panel.
FileDownloadCell::~FileDownloadCell() { detach(); }

void FileDownloadCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half a pixel so the one-pixel outline falls on pixel centres and is not clipped at
    // the edges.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
    painter.fillPath(path, Theme::palette().cardPanel);
    painter.setPen(Theme::palette().cardRule);
    painter.drawPath(path);
}

Enclosure* FileDownloadCell::enclosure() const { return msg_ ? msg_->enclosure() : nullptr; }

void FileDownloadCell::setMsg(VxMessage* msg) {
    // The cell is reused for other files, so the old attachment's connections are cut before the
    // new message is taken.
    detach();
    msg_ = msg;
    Enclosure* file = enclosure();
    if (!file) return;
    QString title = file->fileName();
    // A size of zero or less is left out of the title.
    if (file->fileSize() > 0)
        title += QStringLiteral("(%1)").arg(MyHelper::shareHelper()->convertSizeToReadable(uint64_t(file->fileSize())));
    // Elided in the middle so both the start of the name and its extension stay visible. The full
    // title stays in the tooltip, which accessibleSummary reads.
    titleLabel_->setText(titleLabel_->fontMetrics().elidedText(title, Qt::ElideMiddle, kTitleWidth));
    titleLabel_->setToolTip(title);
    iconLabel_->setProperty("iconName", IconForFileType::iconNameForType(file->fileType()));
    drawIcon(iconLabel_);

    if (file->isDownloaded()) {
        showArrangement(Arrangement::Downloaded);
    } else if (file->isDownloading()) {
        // Only a download already running is observed here; a waiting or failed file is observed
        // when its download starts.
        observe();
        showArrangement(Arrangement::Downloading);
    } else if (file->isDownloadEnclosureFailed()) {
        // The current text is passed in so that an error without a better text keeps the message
        // already shown.
        failureLabel_->setText(failureText(file, failureLabel_->text()));
        showArrangement(Arrangement::Failed);
    } else {
        showArrangement(Arrangement::Waiting);
    }
}

QString FileDownloadCell::accessibleSummary() const {
    const QString file = titleLabel_->toolTip();
    switch (arrangement_) {
        case Arrangement::Waiting:
            return tr("文件 %1，未下载").arg(file);
        case Arrangement::Downloading:
            return tr("文件 %1，正在下载 %2%").arg(file).arg(int(progress_->fraction() * 100));
        case Arrangement::Downloaded:
            return tr("文件 %1，已下载").arg(file);
        case Arrangement::Failed:
            return tr("文件 %1，下载失败：%2").arg(file, failureLabel_->text());
    }
    // Reached only if arrangement_ held a value outside the four cases.
    return file;
}

QString FileDownloadCell::failureText(const Enclosure* file, const QString& current) {
    const OptionalError& error = file->lastGetEnclosureError();
    // With no recorded error, the text shown stays as it is.
    if (!error) return current;
    // Errors outside that URL domain get their text from the app's error table. Inside the domain,
    // only code -1003 gets its own text; every other code keeps the current one.
    if (error->domain != QLatin1String("NSURLErrorDomain")) return ErrorCode::errorMsg(*error);
    if (error->code == -1003) return tr("该文件不存在!");
    return current;
}

void FileDownloadCell::showArrangement(Arrangement arrangement) {
    arrangement_ = arrangement;
    const bool downloading = arrangement == Arrangement::Downloading;
    // Downloading and failed move the title up, clear of the progress bar or failure text drawn
    // below it.
    const bool raised = downloading || arrangement == Arrangement::Failed;
    titleLabel_->setGeometry(kTitleX, raised ? kTitleYRaised : kTitleYLowered, kTitleWidth, kTitleHeight);
    downloadButton_->setVisible(arrangement == Arrangement::Waiting || arrangement == Arrangement::Failed);
    failureLabel_->setVisible(arrangement == Arrangement::Failed);
    progress_->setVisible(downloading);
    cancelButton_->setVisible(downloading);
    openButton_->setVisible(arrangement == Arrangement::Downloaded);
    Enclosure* file = enclosure();
    if (!file) return;
    // Each time downloading is shown, progress restarts at 0 and the bar is registered for
    // updates; every other arrangement unregisters it.
    if (downloading) {
        progress_->setProgress(0);
        file->setDownloadEnclosureProgressDelegate(progress_);
    } else {
        file->setDownloadEnclosureProgressDelegate(nullptr);
    }
    emit accessibleSummaryChanged();
}

void FileDownloadCell::observe() {
    Enclosure* file = enclosure();
    // The flag stops a second connection, which would run each handler twice per signal.
    if (!file || haveObservedOtherObject_) return;
    haveObservedOtherObject_ = true;
    observed_ = file;
    connect(file, &Enclosure::lastGetEnclosureErrorChanged, this, [this] {
        Enclosure* file = enclosure();
        if (file && file->isDownloadEnclosureFailed()) {
            failureLabel_->setText(failureText(file, failureLabel_->text()));
            showArrangement(Arrangement::Failed);
        }
    });
    // An attachment about to be released is dropped together with its message, so the panel never
    // reaches it again.
    connect(file, &Enclosure::willReleaseChanged, this, [this] {
        if (observed_ && observed_->willRelease()) {
            detach();
            msg_ = nullptr;
        }
    });
    // A finished download opens the file at once, as the download button does for a file already
    // on disk.
    connect(file, &Enclosure::localPathChanged, this, [this] {
        Enclosure* file = enclosure();
        if (file && file->isDownloaded()) {
            showArrangement(Arrangement::Downloaded);
            onOpen();
        }
    });
    // The initial value, as an observer registered with "initial" would see it.
    if (file->isDownloaded()) showArrangement(Arrangement::Downloaded);
}

void FileDownloadCell::detach() {
    if (observed_) {
        observed_->disconnect(this);
        // The delegate is only set while downloading, so that is the only case where it is
        // cleared.
        if (arrangement_ == Arrangement::Downloading) observed_->setDownloadEnclosureProgressDelegate(nullptr);
    }
    // Reset even when the QPointer has already gone null, so observe can connect to the next
    // attachment.
    observed_ = nullptr;
    haveObservedOtherObject_ = false;
}

void FileDownloadCell::onStartDownloadEnclosure() {
    Enclosure* file = enclosure();
    if (!file) return;
    // Already on disk: the file is opened rather than downloaded again.
    if (file->isDownloaded()) {
        onOpen();
        showArrangement(Arrangement::Downloaded);
        return;
    }
    // Observing comes before the start, so signals the start itself emits reach the panel.
    observe();
    file->startDownloadEnclosure();
    showArrangement(Arrangement::Downloading);
}

void FileDownloadCell::onCancelDownload() {
    // The arrangement returns to waiting even when the message no longer has an attachment.
    if (Enclosure* file = enclosure()) file->stopDownloadEnclosure();
    showArrangement(Arrangement::Waiting);
}

void FileDownloadCell::onOpen() {
    MessageListHost* host = host_.get();
    // Opens only while the list is the front screen, so a download finishing behind another screen
    // does not put a viewer over it.
    if (!msg_ || !host || !host->inMessageListView()) return;
    // A picture goes to the image viewer (zoom, save to the album) whether or not it came with a
    // thumbnail; only other files go to the file viewer.
    Enclosure* file = enclosure();
    if (file && file->isImage())
        AttachmentOpener::openImage(host, msg_);
    else
        AttachmentOpener::openFile(host, msg_);
}

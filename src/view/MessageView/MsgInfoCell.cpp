/*
 * Builds and fills one fixed-layout row of the message list: a thumbnail label at the left margin,
 * a bold title and a smaller time line beside it, and a one-pixel rule along the bottom edge. The
 * constructor creates the three labels once at their layout positions. resetMsg is called for each
 * message the row is reused for. It reloads or hides the thumbnail, moves the text to the margin
 * when there is no thumbnail, and replaces both texts.
 */
#include "view/MessageView/MsgInfoCell.h"

#include "model/Enclosure.h"
#include "model/VxMessage.h"
#include "service/MyHelper.h"
#include "view/MessageView/MessagePageLayout.h"

#include <QDateTime>
#include <QImageReader>
#include <QLabel>
#include <QPainter>

using namespace MsgInfoCellLayout;

void MsgInfoCell::paintEvent(QPaintEvent* event) {
    TableViewCell::paintEvent(event);
    QPainter painter(this);
    // Drawn after the base class has painted, so the rule lies over the cell's background along
    // its last pixel row.
    painter.fillRect(0, height() - 1, width(), 1, Theme::palette().cardRule);
}

MsgInfoCell::MsgInfoCell(QWidget* parent) : TableViewCell(identifier(), parent) {
    setObjectName(QStringLiteral("MsgInfoCell"));
    // Palettes and a painter rather than style sheets: rows are built while the list scrolls.
    Theme::paint(this, QPalette::Window, &Theme::Palette::surface);
    setAutoFillBackground(true);
    thumbView_ = new QLabel(this);
    thumbView_->setGeometry(kMargin, kMargin, kThumbSize, kThumbSize);
    thumbView_->setAlignment(Qt::AlignCenter);
    Theme::paint(thumbView_, QPalette::Window, &Theme::Palette::thumbGround);
    thumbView_->setAutoFillBackground(true);
    titleLabel_ = new QLabel(this);
    titleLabel_->setGeometry(kTextX, kTitleY, kTextWidth, kTitleHeight);
    QFont titleFont = titleLabel_->font();
    titleFont.setPixelSize(kTitleFontPx);
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);
    Theme::paint(titleLabel_, QPalette::WindowText, &Theme::Palette::cardTitle);
    detailLabel_ = new QLabel(this);
    detailLabel_->setGeometry(kTextX, kDetailY, kTextWidth, kDetailHeight);
    QFont detailFont = detailLabel_->font();
    detailFont.setPixelSize(kDetailFontPx);
    detailLabel_->setFont(detailFont);
    Theme::paint(detailLabel_, QPalette::WindowText, &Theme::Palette::cardDetail);
}

void MsgInfoCell::resetMsg(VxMessage* msg) {
    Enclosure* enclosure = msg ? msg->enclosure() : nullptr;
    // Only a downloaded thumbnail is read. A null message, a message without enclosure, or a
    // thumbnail not yet downloaded takes the else branch, which empties and hides the label so a
    // reused row keeps no stale picture.
    if (enclosure && enclosure->isThumbDownloaded()) {
        QImageReader reader(enclosure->absuloteThumbPath());
        // Auto-transform applies the file's orientation tag, so photos show upright.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        const qreal dpr = devicePixelRatioF();
        // The image is scaled to the thumbnail side times the device pixel ratio, and the pixmap
        // is then tagged with that ratio, so it stays sharp on dense screens. At ratio 2, a
        // 1000×500 image becomes 2·kThumbSize by kThumbSize device pixels and shows as kThumbSize
        // by kThumbSize/2.
        QPixmap pixmap = QPixmap::fromImage(image.scaled(QSize(kThumbSize, kThumbSize) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(dpr);
        thumbView_->setPixmap(pixmap);
        thumbView_->show();
    } else {
        thumbView_->clear();
        thumbView_->hide();
    }
    // Without a thumbnail the text starts at kMargin and widens by kTextX − kMargin, so its right
    // edge stays at kTextX + kTextWidth either way.
    const int textX = thumbView_->isHidden() ? kMargin : kTextX;
    titleLabel_->setGeometry(textX, kTitleY, kTextWidth + kTextX - textX, kTitleHeight);
    detailLabel_->setGeometry(textX, kDetailY, kTextWidth + kTextX - textX, kDetailHeight);
    // Geometry is reset even for a null message, but the old texts are then left in place.
    if (!msg) return;
    titleLabel_->setText(
        titleLabel_->fontMetrics().elidedText(msg->displayTitle(), Qt::ElideRight, titleLabel_->width()));
    // createTime is taken as seconds: times 1000, then cut to whole milliseconds by the qint64
    // cast, for fromMSecsSinceEpoch.
    detailLabel_->setText(MyHelper::shareHelper()->getReadableTime(QDateTime::fromMSecsSinceEpoch(qint64(msg->createTime() * 1000))));
}

#include "view/MessageView/MsgInfoCell.h"

#include "model/Enclosure.h"
#include "model/VxMessage.h"
#include "service/MyHelper.h"

#include <QDateTime>
#include <QImageReader>
#include <QLabel>

namespace {
constexpr int kMargin = 10, kThumbSize = 70, kTextX = 90, kTextWidth = 220;
}

MsgInfoCell::MsgInfoCell(QWidget* parent) : TableViewCell(identifier(), parent) {
    setObjectName(QStringLiteral("MsgInfoCell"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#MsgInfoCell{background:white;border-bottom:1px solid #e3e6ea}"));
    thumbView_ = new QLabel(this);
    thumbView_->setGeometry(kMargin, kMargin, kThumbSize, kThumbSize);
    thumbView_->setAlignment(Qt::AlignCenter);
    thumbView_->setStyleSheet(QStringLiteral("background:#eef1f4;border-radius:4px"));
    titleLabel_ = new QLabel(this);
    titleLabel_->setGeometry(kTextX, 18, kTextWidth, 24);
    titleLabel_->setStyleSheet(QStringLiteral("font-size:15px;font-weight:bold;color:#2b3138"));
    detailLabel_ = new QLabel(this);
    detailLabel_->setGeometry(kTextX, 46, kTextWidth, 20);
    detailLabel_->setStyleSheet(QStringLiteral("font-size:12px;color:#8a9099"));
}

void MsgInfoCell::resetMsg(VxMessage* msg) {
    Enclosure* enclosure = msg ? msg->enclosure() : nullptr;
    if (enclosure && enclosure->isThumbDownloaded()) {
        QImageReader reader(enclosure->absuloteThumbPath());
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        const qreal dpr = devicePixelRatioF();
        QPixmap pixmap = QPixmap::fromImage(image.scaled(QSize(kThumbSize, kThumbSize) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(dpr);
        thumbView_->setPixmap(pixmap);
        thumbView_->show();
    } else {
        thumbView_->clear();
        thumbView_->hide();
    }
    const int textX = thumbView_->isVisible() ? kTextX : kMargin;
    titleLabel_->setGeometry(textX, 18, kTextWidth + kTextX - textX, 24);
    detailLabel_->setGeometry(textX, 46, kTextWidth + kTextX - textX, 20);
    if (!msg) return;
    titleLabel_->setText(titleLabel_->fontMetrics().elidedText(msg->title(), Qt::ElideRight, titleLabel_->width()));
    detailLabel_->setText(MyHelper::shareHelper()->getReadableTime(QDateTime::fromMSecsSinceEpoch(qint64(msg->createTime() * 1000))));
}

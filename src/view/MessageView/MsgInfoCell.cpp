#include "view/MessageView/MsgInfoCell.h"

#include "model/Enclosure.h"
#include "model/VxMessage.h"
#include "service/MyHelper.h"

#include <QDateTime>
#include <QImageReader>
#include <QLabel>
#include <QPainter>

namespace {
constexpr int kMargin = 10, kThumbSize = 70, kTextX = 90, kTextWidth = 220;
}

void MsgInfoCell::paintEvent(QPaintEvent* event) {
    TableViewCell::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(0, height() - 1, width(), 1, QColor(0xe3, 0xe6, 0xea));
}

MsgInfoCell::MsgInfoCell(QWidget* parent) : TableViewCell(identifier(), parent) {
    setObjectName(QStringLiteral("MsgInfoCell"));
    // Palettes and a painter rather than style sheets: rows are built while the list scrolls.
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);
    setAutoFillBackground(true);
    thumbView_ = new QLabel(this);
    thumbView_->setGeometry(kMargin, kMargin, kThumbSize, kThumbSize);
    thumbView_->setAlignment(Qt::AlignCenter);
    QPalette thumbBackground = thumbView_->palette();
    thumbBackground.setColor(QPalette::Window, QColor(0xee, 0xf1, 0xf4));
    thumbView_->setPalette(thumbBackground);
    thumbView_->setAutoFillBackground(true);
    titleLabel_ = new QLabel(this);
    titleLabel_->setGeometry(kTextX, 18, kTextWidth, 24);
    QFont titleFont = titleLabel_->font();
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);
    QPalette titleColor = titleLabel_->palette();
    titleColor.setColor(QPalette::WindowText, QColor(0x2b, 0x31, 0x38));
    titleLabel_->setPalette(titleColor);
    detailLabel_ = new QLabel(this);
    detailLabel_->setGeometry(kTextX, 46, kTextWidth, 20);
    QFont detailFont = detailLabel_->font();
    detailFont.setPixelSize(12);
    detailLabel_->setFont(detailFont);
    QPalette detailColor = detailLabel_->palette();
    detailColor.setColor(QPalette::WindowText, QColor(0x8a, 0x90, 0x99));
    detailLabel_->setPalette(detailColor);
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
    const int textX = thumbView_->isHidden() ? kMargin : kTextX;
    titleLabel_->setGeometry(textX, 18, kTextWidth + kTextX - textX, 24);
    detailLabel_->setGeometry(textX, 46, kTextWidth + kTextX - textX, 20);
    if (!msg) return;
    titleLabel_->setText(titleLabel_->fontMetrics().elidedText(msg->title(), Qt::ElideRight, titleLabel_->width()));
    detailLabel_->setText(MyHelper::shareHelper()->getReadableTime(QDateTime::fromMSecsSinceEpoch(qint64(msg->createTime() * 1000))));
}

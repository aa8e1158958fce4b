#include "widgets/TrayIcon.h"

#include "widgets/Theme.h"

#include <QAction>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {
constexpr int kMessageMs = 5000;
}

TrayIcon::TrayIcon(const QIcon& base, const QString& name, QObject* parent)
    : QObject(parent), base_(base), name_(name), menu_(new QMenu) {
    QAction* open = menu_->addAction(tr("打开%1").arg(name));
    open->setObjectName(QStringLiteral("trayOpen"));
    connect(open, &QAction::triggered, this, &TrayIcon::openRequested);
    menu_->addSeparator();
    QAction* quit = menu_->addAction(tr("退出"));
    quit->setObjectName(QStringLiteral("trayQuit"));
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        tray_ = new QSystemTrayIcon(this);
        tray_->setContextMenu(menu_);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // The right button opens the menu by itself.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                emit openRequested();
        });
        connect(tray_, &QSystemTrayIcon::messageClicked, this, &TrayIcon::openRequested);
    }
    setUnread(0);
    // Shown even when no tray is there yet: a panel started later still picks it up.
    if (tray_) tray_->show();
}

TrayIcon::~TrayIcon() {
    if (tray_) tray_->setContextMenu(nullptr);
    delete menu_;
}

bool TrayIcon::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setUnread(int count) {
    unread_ = std::max(0, count);
    icon_ = badgedIcon(base_, unread_);
    if (!tray_) return;
    tray_->setIcon(icon_);
    tray_->setToolTip(toolTip());
}

QString TrayIcon::toolTip() const {
    return unread_ > 0 ? tr("%1 - %n条新消息", nullptr, unread_).arg(name_) : name_;
}

QIcon TrayIcon::icon() const {
    return icon_;
}

QIcon TrayIcon::badgedIcon(const QIcon& base, int count) {
    if (count <= 0) return base;
    QPixmap pixmap = base.pixmap(kIconSide, kIconSide);
    if (pixmap.isNull()) {
        pixmap = QPixmap(kIconSide, kIconSide);
        pixmap.fill(Qt::transparent);
    }
    pixmap = pixmap.scaled(kIconSide, kIconSide);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(text.size() > 2 ? 20 : 26);
    p.setFont(font);
    const int side = kIconSide * 5 / 8;
    const QRect badge(kIconSide - side, 0, side, side);
    p.setPen(QPen(Theme::palette().textOnDark, 3));
    p.setBrush(Theme::palette().trayBadge);
    p.drawEllipse(badge.adjusted(1, 1, -1, -1));
    p.setPen(Theme::palette().textOnDark);
    p.drawText(badge, Qt::AlignCenter, text);
    p.end();
    return QIcon(pixmap);
}

void TrayIcon::showMessage(const QString& summary, const QString& body) {
    if (tray_) tray_->showMessage(summary, body, QSystemTrayIcon::Information, kMessageMs);
}

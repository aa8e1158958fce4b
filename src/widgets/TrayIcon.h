#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

// The client's icon in the desktop's tray: the application icon with a red count of the messages
// that arrived while the window was not in front, the same count in the tooltip, a menu to open
// the window or quit, and short messages where no notification service runs.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int kIconSide = 64;

    TrayIcon(const QIcon& base, const QString& name, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop shows tray icons at all.
    static bool available();

    void setUnread(int count);
    int unread() const { return unread_; }
    QString toolTip() const;
    QIcon icon() const;
    // The base icon with `count` drawn on it (the base unchanged for 0).
    static QIcon badgedIcon(const QIcon& base, int count);

    void showMessage(const QString& summary, const QString& body);
    QMenu* menu() const { return menu_; }

signals:
    void openRequested();
    void quitRequested();

private:
    QIcon base_;
    QString name_;
    int unread_ = 0;
    QIcon icon_;
    QSystemTrayIcon* tray_ = nullptr;  // none on platforms without a desktop (offscreen)
    QMenu* menu_;
};

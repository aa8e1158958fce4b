#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
class StatusStrip;

// Shows a short message in the window's status strip for a while ("复制成功" for 2 s after a copy).
class StatusBarOverlay : public QObject {
    Q_OBJECT
public:
    static StatusBarOverlay* sharedInstance();

    // The strip that shows the messages; without one the window shell's strip is used when there is one.
    void setStatusStrip(StatusStrip* strip);
    StatusStrip* statusStrip() const;
    // Replaces whatever message shows now, and clears it after durationSeconds.
    void postImmediateMessage(const QString& message, double durationSeconds, bool animated);
    // "" when none shows.
    QString visibleMessage() const;

signals:
    void messageChanged(const QString& message);

private:
    StatusBarOverlay();
    void clear(bool animated);

    QPointer<StatusStrip> strip_;
    QString message_;
    QTimer* timer_;
    bool animated_ = false;
};

#pragma once

#include <QObject>
#include <QPointer>

class QProcess;
class QWidget;
class VxMessage;

// Forwards a message by text message or by mail. Linux has no text-message composer, so that road
// always answers with the "cannot send" alert; mail goes to the user's mail program through
// xdg-email, and when none is set up the owner is asked to configure one.
class ShareMessageHelper : public QObject {
    Q_OBJECT
public:
    static ShareMessageHelper* shareInstance();

    // Answers whether a composer was shown.
    bool smsMsgContent(VxMessage* msg, QWidget* presenting);
    bool emailMsgContent(VxMessage* msg, QWidget* presenting);

    static bool canSendText() { return false; }
    // Whether a mail program can be asked at all (xdg-email on the path).
    static bool canSendMail();
    // The program run for mail; tests point it at a script of their own.
    static void setMailProgram(const QString& program);

    static QString mailSubject() { return QStringLiteral("OrvixParcelo分享"); }

private:
    ShareMessageHelper() = default;
    static void showNoMailAlert();
    QPointer<QWidget> presenting_;
};

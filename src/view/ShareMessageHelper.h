#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;
class VxMessage;

// Forwards a message by text message or by mail. Linux has no text-message composer, so that road
// always answers with the "cannot send" alert; mail goes to the user's mail program through
// xdg-email, and when none is set up the owner is asked to configure one.
class ShareMessageHelper : public QObject {
    Q_OBJECT
public:
    static ShareMessageHelper* shareInstance();

    // Answers whether a composer was asked for.
    bool smsMsgContent(VxMessage* msg, QWidget* presenting);
    // The message's text as the mail body.
    bool emailMsgContent(VxMessage* msg, QWidget* presenting);
    // The message's downloaded file as a real attachment, with the share address in the body. The
    // file is copied for the mail program on a pool thread behind a spinner over `presenting`; the
    // program starts when the copy is whole.
    bool emailMsg(VxMessage* msg, QWidget* presenting);

    static bool canSendText() { return false; }
    // Whether a mail program can be asked at all (xdg-email on the path).
    static bool canSendMail();
    // The program run for mail; tests point it at a script of their own.
    static void setMailProgram(const QString& program);

    static QString mailSubject() { return tr("OrvixParcelo分享"); }
    // Told when the file could not be copied for the mail program (a full disk, say).
    static QString copyFailedText() { return tr("附件复制失败，邮件未能发送，请检查磁盘空间后重试"); }
    // Subject and body of the mail carrying a file.
    static QString attachmentMailSubject(const QString& fileName);
    static QString attachmentMailBody(const QString& fileName, const QString& shareUrl);
    // The arguments handed to the mail program for a file mail; the file is attached under `attachPath`.
    static QStringList attachmentMailArguments(const QString& fileName, const QString& shareUrl, const QString& attachPath);

private:
    ShareMessageHelper() = default;
    static void showNoMailAlert();
    static void showCopyFailedAlert();
    bool runMailProgram(const QStringList& arguments, QWidget* presenting);
    QPointer<QWidget> presenting_;
};

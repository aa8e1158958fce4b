#pragma once

#include "lib/core/DelegatePointer.h"
#include "lib/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <optional>

class QNetworkAccessManager;
#include <QNetworkReply>

// What the feedback sender tells its screen, on the main thread. Implemented by a QObject.
class VxFeedbackHelperDelegate {
public:
    virtual ~VxFeedbackHelperDelegate() = default;
    virtual void feedbackSucceed() = 0;
    // The connection's error when it failed; nothing when the host refused or answered unreadably.
    virtual void feedbackFailed(const OptionalError& error) = 0;
};

// Posts the owner's remark to the feedback host as a multipart form, straight through Qt's network
// access manager (not the service's request client), and judges the JSON reply.
class VxFeedbackHelper : public QObject {
    Q_OBJECT
public:
    static inline const QString kBoundary = QStringLiteral("abqkjsfsdkfaskdfjlasf----------------");
    static inline const QString kProject = QStringLiteral("redozozor_irezuv");
    static inline const QString kVerifySalt = QStringLiteral("529rodirozoduredo");
    static constexpr int kTimeOutMs = 30000;

    using Fields = QList<QPair<QString, QString>>;

    static VxFeedbackHelper* shareHelper();

    std::optional<QString> content;
    QString contactMethod;
    QString project;
    void setDelegate(VxFeedbackHelperDelegate* delegate) { delegate_ = delegate; }
    VxFeedbackHelperDelegate* delegate() const { return delegate_.get(); }

    // Starts the post; the delegate hears the outcome. Needs `content`.
    void sendFeedback();
    // Forgets the remark, the contact, the project, the delegate and the bytes received, and drops a
    // post still running.
    void stopFeedback();
    bool isSending() const { return reply_ != nullptr; }

    Fields getPostParamsForFeedback() const;
    // The request and its body.
    QNetworkRequest getNSURLRequestForFeedback(QByteArray* body) const;
    // The machine's model: the DMI product name, else the kernel's machine name.
    static QString getDeviceType();
    // The model the posts name; tests set their own.
    static void setDeviceTypeOverride(const QString& model);

    // The pieces, for the tests.
    static QString contentField(const QString& deviceType, const QString& text);
    static QString verifyField(const QString& project, const QString& content);
    // The usual boundary, or a longer one when a value holds it (a value never ends its part).
    static QString boundaryFor(const Fields& fields);
    // The body with boundaryFor(fields), or with the boundary given.
    static QByteArray formBody(const Fields& fields);
    static QByteArray formBody(const Fields& fields, const QString& boundary);
    // The reply rule: success only for JSON whose "errno" is 0. `errmsg` gets the host's message.
    static bool judgeReply(const QByteArray& body, QString* errmsg = nullptr);

private:
    VxFeedbackHelper() = default;
    void replyFinished(QNetworkReply* reply);

    QNetworkAccessManager* manager();
    QNetworkAccessManager* manager_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QByteArray responseData_;
    bool feedbackSucceed_ = false;
    DelegatePointer<VxFeedbackHelperDelegate> delegate_;
};

/*
 * Builds and sends the feedback post. getPostParamsForFeedback gathers the ordered form fields
 * from the public content, contactMethod and project members, plus the device model and the app
 * version. getNSURLRequestForFeedback picks a boundary that no field contains and frames the body.
 * sendFeedback posts it through a lazily made network manager and collects the reply, and
 * replyFinished judges the JSON and tells the delegate. The caller fills the members and the
 * delegate before sendFeedback, and stopFeedback clears them all after each outcome, so every post
 * needs them set again.
 */
#include "service/VxFeedbackHelper.h"

#include "lib/core/Check.h"
#include "lib/json/JsonReader.h"
#include "platform/AppConfig.h"
#include "platform/AppInfo.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>

namespace {
// A process-wide override read by getDeviceType; empty means no override.
QString& deviceTypeOverride() {
    static QString model;
    return model;
}
}  // namespace

VxFeedbackHelper* VxFeedbackHelper::shareHelper() {
    static VxFeedbackHelper* helper = new VxFeedbackHelper;
    return helper;
}

QNetworkAccessManager* VxFeedbackHelper::manager() {
    // Made on first use and parented to the helper, which owns it from then on.
    if (!manager_) manager_ = new QNetworkAccessManager(this);
    return manager_;
}

void VxFeedbackHelper::setDeviceTypeOverride(const QString& model) { deviceTypeOverride() = model; }

QString VxFeedbackHelper::getDeviceType() {
    if (!deviceTypeOverride().isEmpty()) return deviceTypeOverride();
    // At most 256 bytes are read. When the file cannot be opened or holds only whitespace, the CPU
    // architecture stands in: the running one first, the build one when that is empty.
    QFile dmi(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (dmi.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(dmi.read(256)).trimmed();
        if (!name.isEmpty()) return name;
    }
    return QSysInfo::currentCpuArchitecture().isEmpty() ? QSysInfo::buildCpuArchitecture() : QSysInfo::currentCpuArchitecture();
}

QString VxFeedbackHelper::contentField(const QString& deviceType, const QString& text) {
    // Example: model "X1" and text "hi" give "#X1#\nhi". The same string goes into the verify
    // hash, so both must come from one call.
    return QStringLiteral("#%1#\n%2").arg(deviceType, text);
}

QString VxFeedbackHelper::verifyField(const QString& project, const QString& content) {
    // MD5 in hex of project, content field and salt, joined in that order. Any change to the
    // content field's shape changes the hash the host compares.
    const QByteArray text = (project + content + kVerifySalt).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

VxFeedbackHelper::Fields VxFeedbackHelper::getPostParamsForFeedback() const {
    // content is a precondition; an unset remark stops here.
    PARCELO_CHECK(content.has_value(), "self.content != nil");
    const QString contentValue = contentField(getDeviceType(), *content);
    Fields fields{
        {QStringLiteral("content"), contentValue},
        {QStringLiteral("project"), project},
        {QStringLiteral("sys"), QSysInfo::prettyProductName()},
        {QStringLiteral("ver"), QStringLiteral("%1 (%2)").arg(AppInfo::shortVersion(), AppInfo::bundleVersion())},
        {QStringLiteral("tag"), QStringLiteral("feedback")},
        {QStringLiteral("verify"), verifyField(project, contentValue)},
    };
    // The empty "umsg" and the contact are appended only when a contact was given, after the six
    // fixed fields.
    if (!contactMethod.isEmpty()) {
        fields.append({QStringLiteral("umsg"), QString()});
        fields.append({QStringLiteral("contact"), contactMethod});
    }
    return fields;
}

QString VxFeedbackHelper::boundaryFor(const Fields& fields) {
    // Values go in as they are, so a value holding the boundary would end its part early and
    // forge the parts after it. The usual boundary is kept while no value holds it; otherwise
    // random letters are added until none does.
    const auto clashes = [&](const QString& boundary) {
        // Names are checked as well as values, since names are written into each part's header.
        for (const auto& [name, value] : fields)
            if (value.contains(boundary) || name.contains(boundary)) return true;
        return false;
    };
    QString boundary = kBoundary;
    // sizeof counts the terminating zero, hence the - 1 below: bounded picks an index from 0 to
    // 61.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Each retry starts again from kBoundary and appends 24 fresh random letters. The loop ends
    // with the first candidate that appears in no field.
    while (clashes(boundary)) {
        boundary = kBoundary;
        for (int i = 0; i < 24; ++i)
            boundary += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))]);
    }
    return boundary;
}

QByteArray VxFeedbackHelper::formBody(const Fields& fields) {
    // A body built this way must be sent with the boundary this call chose, which the caller
    // cannot see. The request builder uses the two-argument form so the header and the body share
    // one boundary.
    return formBody(fields, boundaryFor(fields));
}

QByteArray VxFeedbackHelper::formBody(const Fields& fields, const QString& boundary) {
    // Line feeds only, values as they are: the feedback host reads exactly this shape.
    QString body;
    for (const auto& [name, value] : fields) {
        // Each part is the boundary line, the disposition header, an empty line and the value.
        // Example with boundary B and the field (tag, feedback): "--B\nContent-Disposition:
        // form-data; name=\"tag\"\n\nfeedback\n".
        body += QStringLiteral("--%1\nContent-Disposition: form-data; name=\"%2\"\n\n%3\n")
                    .arg(boundary, name, value);
    }
    // The closing delimiter adds two dashes after the boundary.
    body += QStringLiteral("--%1--\n").arg(boundary);
    return body.toUtf8();
}

QNetworkRequest VxFeedbackHelper::getNSURLRequestForFeedback(QByteArray* body) const {
    QNetworkRequest request(QUrl(AppConfig::url(AppConfig::Key::FeedbackHost, QStringLiteral("/care/upload"))));
    request.setTransferTimeout(kTimeOutMs);
    // The fields are built once, so the boundary choice and the body see the same values and the
    // device type is read once.
    const Fields fields = getPostParamsForFeedback();
    const QString boundary = boundaryFor(fields);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("multipart/form-data; boundary=%1").arg(boundary));
    request.setRawHeader("Cookie", QByteArray(""));
    // A null body pointer gives the request alone.
    if (body) *body = formBody(fields, boundary);
    return request;
}

bool VxFeedbackHelper::judgeReply(const QByteArray& body, QString* errmsg) {
    JsonReader reader;
    const JsonValue reply = reader.objectWithData(body);
    // A body that is not a JSON object counts as a failure, and errmsg is left untouched.
    if (!reply.isObject()) return false;
    // Any nonzero errno is a refusal, and errmsg takes the host's text.
    if (reply["errno"].toInt64() != 0) {
        if (errmsg) *errmsg = reply["errmsg"].toText();
        return false;
    }
    return true;
}

void VxFeedbackHelper::sendFeedback() {
    // Cleared first so that bytes from an earlier post never mix into this reply.
    responseData_.clear();
    // A post still running is dropped. It is disconnected before the abort, so its finished signal
    // does not reach replyFinished.
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    QByteArray body;
    const QNetworkRequest request = getNSURLRequestForFeedback(&body);
    QNetworkReply* reply = manager()->post(request, body);
    reply_ = reply;
    // Bytes are gathered as they arrive, and only for the current reply.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == reply_) responseData_ += reply->readAll();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyFinished(reply); });
}

void VxFeedbackHelper::replyFinished(QNetworkReply* reply) {
    // Released whatever happens; a reply replaced by a newer post is ignored.
    reply->deleteLater();
    if (reply != reply_) return;
    // Picks up whatever arrived after the last readyRead.
    responseData_ += reply->readAll();
    reply_ = nullptr;
    // An HTTP status means the host answered: a refusal comes with a status such as 429 and the
    // host's JSON, and is judged by its fields. Only a post that got no answer is a connection failure.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // The delegate is fetched before stopFeedback clears delegate_, so the outcome still reaches
    // the screen that started the post.
    VxFeedbackHelperDelegate* delegate = delegate_.get();
    if (!answered) {
        const Error error{QStringLiteral("NSURLErrorDomain"), int(reply->error()), reply->errorString()};
        stopFeedback();
        if (delegate) delegate->feedbackFailed(error);
        return;
    }
    QString errmsg;
    // The result is kept in feedbackSucceed_; a refusal that carries a message is also logged.
    feedbackSucceed_ = judgeReply(responseData_, &errmsg);
    if (!feedbackSucceed_ && !errmsg.isEmpty()) qWarning().noquote() << "feedback refused:" << errmsg;
    const bool succeeded = feedbackSucceed_;
    stopFeedback();
    if (!delegate) return;
    if (succeeded)
        delegate->feedbackSucceed();
    else
        delegate->feedbackFailed(std::nullopt);
}

void VxFeedbackHelper::stopFeedback() {
    content.reset();
    contactMethod.clear();
    project.clear();
    delegate_ = nullptr;
    responseData_.clear();
    if (reply_) {
        // reply_ is cleared before the abort, so a finished signal raised during the abort finds
        // the helper idle. Disconnecting also keeps it from reaching the readyRead lambda.
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

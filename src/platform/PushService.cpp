/*
 * Tracks one registration request and one event-stream request, each through a QPointer that its
 * finished handler clears before anything else. Both kinds of failure go through scheduleRetry,
 * which records in retryStep_ the step the single retry timer resumes. Code that runs later, timer
 * and reply handlers, checks running_ or a live reply before acting, and re-checks after emitting,
 * since a receiver may call stop(). A silence abort ends the stream through the same finished path
 * as any other break.
 */
#include "platform/PushService.h"

#include "lib/json/JsonReader.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

PushService::PushService(const QUrl& serviceUrl, QObject* parent)
    : QObject(parent),
      serviceUrl_(serviceUrl),
      network_(new QNetworkAccessManager(this)),
      retryTimer_(new QTimer(this)),
      silenceTimer_(new QTimer(this)) {
    retryTimer_->setSingleShot(true);
    // Resumes the step scheduleRetry recorded; None, set by stop(), resumes nothing.
    connect(retryTimer_, &QTimer::timeout, this, [this] {
        if (!running_) return;
        if (retryStep_ == RetryStep::Register) registerDevice();
        if (retryStep_ == RetryStep::OpenStream) openStream();
    });
    silenceTimer_->setSingleShot(true);
    silenceTimer_->setInterval(kSilenceLimitMs);
    connect(silenceTimer_, &QTimer::timeout, this, [this] {
        // No byte, not even a keep-alive comment, for too long: the connection is dead even if
        // the socket has not noticed.
        if (streamReply_) streamReply_->abort();
    });
}

PushService::~PushService() { stop(); }

void PushService::setTokenFile(const QString& path) { tokenFile_ = path; }

QUrl PushService::endpoint(const QString& path) const {
    QUrl url = serviceUrl_;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    url.setPath(base + path);
    return url;
}

void PushService::start() {
    PARCELO_CHECK_MAIN_THREAD();
    if (running_) return;
    running_ = true;
    failureReported_ = false;
    retryDelayMs_ = kFirstRetryMs;
    if (token_.isEmpty()) loadToken();
    if (token_.isEmpty()) {
        registerDevice();
        return;
    }
    // A kept token is handed over like a new one, on the next turn, so the caller finishes start()
    // before it hears anything.
    const QByteArray token = token_;
    MainThread::postTo(this, [this, token] {
        // Re-checked when the posted call runs, so a stop() or a replaced token in between
        // suppresses the stale announcement.
        if (running_ && token_ == token) emit registered(token);
    });
    openStream();
}

void PushService::stop() {
    running_ = false;
    retryTimer_->stop();
    silenceTimer_->stop();
    retryStep_ = RetryStep::None;
    if (registerReply_) {
        // Disconnected first so the finished signal abort() raises never reaches this object's
        // handlers.
        registerReply_->disconnect(this);
        registerReply_->abort();
        registerReply_->deleteLater();
    }
    if (streamReply_) {
        streamReply_->disconnect(this);
        streamReply_->abort();
        streamReply_->deleteLater();
    }
    events_.reset();
    setListening(false);
}

void PushService::loadToken() {
    if (tokenFile_.isEmpty()) return;
    QFile file(tokenFile_);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray hex = file.readAll().trimmed();
    const QByteArray bytes = QByteArray::fromHex(hex);
    // Only exactly 32 bytes whose hex matches the file text, case aside, are taken; otherwise
    // start() registers anew.
    if (bytes.size() == 32 && bytes.toHex() == hex.toLower()) token_ = bytes;
}

void PushService::storeToken() {
    if (tokenFile_.isEmpty()) return;
    QSaveFile file(tokenFile_);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(token_.toHex() + "\n");
    file.commit();
}

void PushService::registerDevice() {
    // At most one registration is in flight at a time.
    if (!running_ || registerReply_) return;
    QNetworkRequest request(endpoint(QStringLiteral("/push/register")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(30000);
    registerReply_ = network_->post(request, QByteArrayLiteral("{}"));
    connect(registerReply_, &QNetworkReply::finished, this, &PushService::registerFinished);
}

void PushService::registerFinished() {
    QNetworkReply* reply = registerReply_;
    registerReply_ = nullptr;
    if (!reply) return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray token;
    Error error;
    // Only a failure with no HTTP status counts as a transport error; any answer with a status is
    // judged by its body.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        error = {QString::fromLatin1(kErrorDomain), static_cast<int>(reply->error()), reply->errorString()};
    } else {
        JsonReader reader;
        const JsonValue json = reader.objectWithData(reply->readAll());
        const QByteArray hex = json["token"].string().toLatin1();
        token = QByteArray::fromHex(hex);
        // toHex() yields lowercase and the comparison is exact, so an uppercase token is refused
        // like a short one.
        if (status != 200 || token.size() != 32 || token.toHex() != hex) {
            token.clear();
            error = {QString::fromLatin1(kErrorDomain), status,
                     QStringLiteral("push registration refused (HTTP %1)").arg(status)};
        }
    }
    if (!running_) return;
    if (token.isEmpty()) {
        // Later failures after the first since start() only retry, each waiting twice as long.
        if (!failureReported_) {
            failureReported_ = true;
            emit registrationFailed(error);
        }
        scheduleRetry(RetryStep::Register);
        return;
    }
    token_ = token;
    storeToken();
    emit registered(token_);
    // A receiver of registered may have called stop().
    if (running_) openStream();
}

void PushService::openStream() {
    if (!running_ || streamReply_ || token_.isEmpty()) return;
    QUrl url = endpoint(QStringLiteral("/push/listen"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(token_.toHex()));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    events_.reset();
    streamReply_ = network_->get(request);
    connect(streamReply_, &QNetworkReply::readyRead, this, &PushService::streamReadyRead);
    connect(streamReply_, &QNetworkReply::finished, this, &PushService::streamFinished);
    // Started with the request, so a service that never answers is aborted after 45 s too.
    silenceTimer_->start();
}

void PushService::streamReadyRead() {
    if (!streamReply_) return;
    // Bytes of a non-200 answer are neither events nor signs of life; streamFinished then retries.
    if (streamReply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return;
    silenceTimer_->start();
    if (!listening_) {
        // The first data of a 200 stream resets the back-off, so the next break waits 1 s again.
        retryDelayMs_ = kFirstRetryMs;
        setListening(true);
    }
    for (const QByteArray& data : events_.feed(streamReply_->readAll())) {
        dispatchEvent(data);
        if (!streamReply_) return;  // a receiver stopped us
    }
    // A stream that never ends an event must not grow our memory.
    if (events_.pending() > 1024 * 1024) streamReply_->abort();
}

void PushService::dispatchEvent(const QByteArray& data) {
    JsonReader reader;
    const JsonValue payload = reader.objectWithData(data);
    // Data that is not a JSON object is dropped without a signal.
    if (payload.isObject()) emit notificationReceived(payload);
}

void PushService::streamFinished() {
    QNetworkReply* reply = streamReply_;
    streamReply_ = nullptr;
    silenceTimer_->stop();
    if (!reply) return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    setListening(false);
    if (!running_) return;
    if (status == 404) {
        // The service has forgotten this token: get a new one.
        token_.clear();
        // Removing the file keeps a later run from loading the forgotten token.
        if (!tokenFile_.isEmpty()) QFile::remove(tokenFile_);
        scheduleRetry(RetryStep::Register);
        return;
    }
    // Any other ending, a silence abort or dropped connection included, reopens the stream with
    // the same token.
    scheduleRetry(RetryStep::OpenStream);
}

void PushService::scheduleRetry(RetryStep step) {
    retryStep_ = step;
    retryTimer_->start(retryDelayMs_);
    // From 1000 ms the waits run 1000, 2000, 4000, 8000, 16000, then 30000 once doubling passes
    // the cap.
    retryDelayMs_ = std::min(retryDelayMs_ * 2, kMaxRetryMs);
}

void PushService::setListening(bool listening) {
    // Emits only on a real change.
    if (listening_ == listening) return;
    listening_ = listening;
    emit listeningChanged(listening);
}

#pragma once

#include "lib/core/Error.h"
#include "lib/json/JsonValue.h"
#include "platform/EventStreamReader.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Push notifications from the service's push channel. start() obtains a device token (POST
// <service>/push/register, or the token kept in the token file from an earlier run), hands it to
// the application as bytes, and then holds one Server-Sent Events stream (GET
// <service>/push/listen?token=…). Every event's payload arrives on the main thread as a parsed
// JSON object. A broken stream is reopened after 1 s, then 2, 4, … up to 30 s between attempts;
// the delay starts again at 1 s once a stream is up. A stream that stays silent for three
// keep-alive periods counts as broken. When the service no longer knows the token (its data was
// reset), a new one is registered and handed over again.
//
// A failed registration is reported once per start(); registration is then retried with the same
// back-off, so pushes begin as soon as the service can be reached.
//
// Main thread only.
class PushService : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kMaxRetryMs = 30000;
    static constexpr int kSilenceLimitMs = 45000;
    static constexpr const char* kErrorDomain = "PushServiceErrorDomain";

    // `serviceUrl` is the base address of the service, e.g. http://127.0.0.1:8080.
    explicit PushService(const QUrl& serviceUrl, QObject* parent = nullptr);
    ~PushService() override;

    // File that keeps the token between runs (written owner-only); empty keeps it in memory.
    void setTokenFile(const QString& path);

    void start();
    void stop();

    bool isRunning() const { return running_; }
    // True while a stream is open and has answered.
    bool isListening() const { return listening_; }
    // The 32 token bytes; empty before registration.
    QByteArray deviceToken() const { return token_; }
    // Delay before the next reconnection attempt.
    int nextRetryDelayMs() const { return retryDelayMs_; }

signals:
    void registered(const QByteArray& deviceToken);
    void registrationFailed(const Error& error);
    void notificationReceived(const JsonValue& payload);
    void listeningChanged(bool listening);

private:
    void registerDevice();
    void registerFinished();
    void openStream();
    void streamReadyRead();
    void streamFinished();
    enum class RetryStep { None, Register, OpenStream };
    void scheduleRetry(RetryStep step);
    void dispatchEvent(const QByteArray& data);
    void setListening(bool listening);
    void storeToken();
    void loadToken();
    QUrl endpoint(const QString& path) const;

    QUrl serviceUrl_;
    QString tokenFile_;
    QNetworkAccessManager* network_;
    QTimer* retryTimer_;
    QTimer* silenceTimer_;
    QPointer<QNetworkReply> registerReply_;
    QPointer<QNetworkReply> streamReply_;
    QByteArray token_;
    EventStreamReader events_;
    bool running_ = false;
    bool listening_ = false;
    bool failureReported_ = false;
    int retryDelayMs_ = kFirstRetryMs;
    RetryStep retryStep_ = RetryStep::None;
};

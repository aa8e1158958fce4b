#pragma once

#include "lib/core/DelegatePointer.h"
#include "lib/core/Error.h"
#include "platform/VersionInfo.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
#include <QNetworkReply>
class QTimer;

// Told the outcome of an explicit version check, on the main thread. Implemented by a QObject.
class AppStoreMgrDelegate {
public:
    virtual ~AppStoreMgrDelegate() = default;
    virtual void queryVersionSucceed(const QString& version) = 0;
    // The connection's error, or nothing when the reply held no version.
    virtual void queryVersionFailed(const OptionalError& error) = 0;
};

// Asks the application store for the newest published version, at once when asked and every six
// hours by itself, and says when the store's is newer than the running one (newerVersionFound);
// the window's AppStoreMgr turns that into the offer to update. Nothing here draws anything.
class VersionLookup : public QObject {
    Q_OBJECT
public:
    static constexpr double kDetectIntervalSeconds = 21600;
    static constexpr int kTimeOutMs = 30000;
    static inline const QString kLastDetectTimeKey = QStringLiteral("appstore_lastdetecttime");
    static inline const QString kDoNotDetectKey = QStringLiteral("appstore_donotdetect");

    explicit VersionLookup(QObject* parent = nullptr);
    ~VersionLookup() override;

    void setDelegate(AppStoreMgrDelegate* delegate) { delegate_ = delegate; }
    AppStoreMgrDelegate* delegate() const { return delegate_.get(); }

    // Deployment values: where "/lookup" is asked, the running version, the store page's host.
    QString lookupBaseUrl;
    QString runningVersion;
    QString storeHost = QStringLiteral("itunes.apple.com");

    void startDetectNewVersionTimer();
    void checkNewAppVersion();
    bool isNewVersion(const QString& version) const;
    // Greater than 0 when the first is newer.
    static int compareVersion(const VersionInfo& first, const VersionInfo& other);
    static VersionInfo getVersionInfo(const QString& version) { return VersionInfo::fromString(version); }
    void jumpToAppStore();
    // The owner asked never to be offered an update again: the automatic check stops, now and at
    // every later start.
    void stopDetecting();
    QUrl storePageUrl() const;
    QUrl lookupUrl() const;

    // The automatic check's first firing, in seconds from now, after a check at `last` (seconds
    // since 1970, 0 for never).
    static double firstDetectDelay(double last, double now);
    // The store version in a lookup reply; nothing when it holds none.
    static std::optional<QString> versionFromReply(const QByteArray& body);

    QTimer* timerForDetect() const { return timer_; }
    bool isAutoChecking() const { return autoReply_ != nullptr; }
    bool isChecking() const { return checkReply_ != nullptr; }

signals:
    // An automatic check found a version newer than the running one (before autoCheckFinished).
    void newerVersionFound();
    // An automatic check completed (whatever it found).
    void autoCheckFinished();

private:
    void startAutoCheck();
    void autoCheckDone(QNetworkReply* reply);
    void checkDone(QNetworkReply* reply);
    QNetworkReply* get();
    void stopTimer();

    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> checkReply_;
    QPointer<QNetworkReply> autoReply_;
    QByteArray responseData_;
    QByteArray autoCheckResponseData_;
    QTimer* timer_ = nullptr;
    DelegatePointer<AppStoreMgrDelegate> delegate_;
};

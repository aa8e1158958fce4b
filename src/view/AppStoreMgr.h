#pragma once

#include "lib/core/DelegatePointer.h"
#include "lib/core/Error.h"
#include "platform/VersionInfo.h"
#include "widgets/AlertView.h"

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

// Asks the application store for the newest published version and, every six hours, offers to
// update when it is newer than the running one. The shipped client switches the check off:
// defaultAppStoreMgr() yields no manager, so nothing through it ever asks the store.
class AppStoreMgr : public QObject, public AlertViewDelegate {
    Q_OBJECT
public:
    static constexpr double kDetectIntervalSeconds = 21600;
    static constexpr int kTimeOutMs = 30000;
    static inline const QString kLastDetectTimeKey = QStringLiteral("appstore_lastdetecttime");
    static inline const QString kDoNotDetectKey = QStringLiteral("appstore_donotdetect");

    // Always nullptr: the check is off in this client.
    static AppStoreMgr* defaultAppStoreMgr();

    explicit AppStoreMgr(QObject* parent = nullptr);
    ~AppStoreMgr() override;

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
    // The offer to update (one at a time).
    void showNewVersionAlert();
    QUrl storePageUrl() const;
    QUrl lookupUrl() const;

    // The automatic check's first firing, in seconds from now, after a check at `last` (seconds
    // since 1970, 0 for never).
    static double firstDetectDelay(double last, double now);
    // The store version in a lookup reply; nothing when it holds none.
    static std::optional<QString> versionFromReply(const QByteArray& body);

    QTimer* timerForDetect() const { return timer_; }
    AlertView* newVersionAlert() const { return alert_; }
    bool isAutoChecking() const { return autoReply_ != nullptr; }
    bool isChecking() const { return checkReply_ != nullptr; }

    void alertView(AlertView* alert, int buttonIndex) override;

signals:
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
    QPointer<AlertView> alert_;
    DelegatePointer<AppStoreMgrDelegate> delegate_;
};

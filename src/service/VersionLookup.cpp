/*
 * Runs two independent lookups against the store over one network manager: an explicit check whose
 * result goes to the delegate, and a timed automatic check that only emits signals. Each kind
 * keeps its own QPointer to the reply in flight and its own byte buffer. A finished reply that is
 * no longer the current one is deleted and ignored. The automatic timer's first delay comes from
 * the last successful check time kept in UserDefaults, and stopDetecting persists an opt-out that
 * startDetectNewVersionTimer honours.
 */
#include "service/VersionLookup.h"

#include "lib/json/JsonReader.h"
#include "platform/AppConfig.h"
#include "platform/AppInfo.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

VersionLookup::VersionLookup(QObject* parent)
    : QObject(parent),
      lookupBaseUrl(AppConfig::url(AppConfig::Key::ServiceHost)),
      runningVersion(AppInfo::shortVersion()),
      manager_(new QNetworkAccessManager(this)) {}

VersionLookup::~VersionLookup() = default;

int VersionLookup::compareVersion(const VersionInfo& first, const VersionInfo& other) {
    // Component by component, and the first difference wins: 2.1.0 against 2.0.9 gives 1 from the
    // second part, so the third part is never looked at.
    if (first.version1 != other.version1) return first.version1 - other.version1;
    if (first.version2 != other.version2) return first.version2 - other.version2;
    return first.version3 - other.version3;
}

bool VersionLookup::isNewVersion(const QString& version) const {
    // The store's version goes first, so a positive result means the store is ahead; an equal
    // version gives 0 and is not new.
    return compareVersion(getVersionInfo(version), getVersionInfo(runningVersion)) > 0;
}

double VersionLookup::firstDetectDelay(double last, double now) {
    // A check that is overdue, or one never made (last 0), fires at once. Example: last 1000 and
    // now 5000 give 1000 + 21600 - 5000 = 17600 seconds to wait; now 30000 is more than 21600 past
    // and gives 0.
    if (now - last > kDetectIntervalSeconds) return 0;
    return qMax(0.0, last + kDetectIntervalSeconds - now);
}

std::optional<QString> VersionLookup::versionFromReply(const QByteArray& body) {
    JsonReader reader;
    const JsonValue reply = reader.objectWithData(body);
    // The version comes from the first entry of the "results" array. A reply whose first result
    // has no string "version" gives nothing.
    const JsonValue version = reply["results"].at(0)["version"];
    if (!version.isString()) return std::nullopt;
    return version.string();
}

QUrl VersionLookup::lookupUrl() const {
    QUrl url(lookupBaseUrl + QStringLiteral("/lookup"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), AppConfig::storeIdentifier());
    url.setQuery(query);
    return url;
}

QUrl VersionLookup::storePageUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("itms"));
    url.setHost(storeHost);
    url.setPath(QStringLiteral("/WebObjects/MZStore.woa/wa/viewSoftware"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), AppConfig::storeIdentifier());
    query.addQueryItem(QStringLiteral("mt"), QStringLiteral("8"));
    url.setQuery(query);
    return url;
}

void VersionLookup::jumpToAppStore() {
    QDesktopServices::openUrl(storePageUrl());
}

QNetworkReply* VersionLookup::get() {
    QNetworkRequest request(lookupUrl());
    // If no data moves for kTimeOutMs, the transfer is aborted and the reply finishes with an
    // error.
    request.setTransferTimeout(kTimeOutMs);
    return manager_->get(request);
}

// --- The automatic check. ---

void VersionLookup::startDetectNewVersionTimer() {
    // The opt-out outlives restarts, so once stopDetecting has run no timer is created at all.
    if (UserDefaults::value(kDoNotDetectKey, false).toBool()) return;
    // Restarting replaces any earlier timer, so repeated calls never leave two timers firing.
    stopTimer();
    const double last = UserDefaults::value(kLastDetectTimeKey, 0.0).toDouble();
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    timer_ = new QTimer(this);
    // Seconds become milliseconds; a delay of 0 makes the first timeout come on the next pass of
    // the event loop.
    timer_->setInterval(int(firstDetectDelay(last, now) * 1000));
    connect(timer_, &QTimer::timeout, this, [this] {
        // The first firing may come early; from then on every six hours.
        timer_->setInterval(int(kDetectIntervalSeconds * 1000));
        startAutoCheck();
    });
    timer_->start();
}

void VersionLookup::stopTimer() {
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
}

void VersionLookup::startAutoCheck() {
    // Only one automatic request runs at a time; a firing while one is still out is skipped, not
    // queued.
    if (autoReply_) return;
    autoCheckResponseData_.clear();
    QNetworkReply* reply = get();
    autoReply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { autoCheckDone(reply); });
}

void VersionLookup::autoCheckDone(QNetworkReply* reply) {
    // The reply is released even when stale, so every reply this object created is freed once it
    // finishes.
    reply->deleteLater();
    if (reply != autoReply_) return;
    autoReply_ = nullptr;
    // A failed automatic check tells nobody; the next firing asks again.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        autoCheckResponseData_.clear();
        emit autoCheckFinished();
        return;
    }
    autoCheckResponseData_ = reply->readAll();
    // The check time is stored only for an answered request. After a failure the stored time stays
    // old, and the next start computes its delay from the last success.
    UserDefaults::setValue(kLastDetectTimeKey, QDateTime::currentMSecsSinceEpoch() / 1000.0);
    // A reply without a version is compared as an empty string.
    const QString version = versionFromReply(autoCheckResponseData_).value_or(QString());
    autoCheckResponseData_.clear();
    // newerVersionFound always comes before autoCheckFinished, so a listener of the second already
    // knows the outcome.
    if (isNewVersion(version)) emit newerVersionFound();
    emit autoCheckFinished();
}

void VersionLookup::stopDetecting() {
    // Saved before the timer stops, so any later startDetectNewVersionTimer returns at its first
    // test.
    UserDefaults::setValue(kDoNotDetectKey, true);
    stopTimer();
}

// --- The explicit check. ---

void VersionLookup::checkNewAppVersion() {
    // A new explicit check replaces one in flight. The old reply is disconnected first, so the
    // finished signal its abort raises never reaches checkDone, and it is then deleted.
    if (checkReply_) {
        checkReply_->disconnect(this);
        checkReply_->abort();
        checkReply_->deleteLater();
    }
    responseData_.clear();
    QNetworkReply* reply = get();
    checkReply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { checkDone(reply); });
}

void VersionLookup::checkDone(QNetworkReply* reply) {
    reply->deleteLater();
    // Ignores a reply that finished after a newer check replaced it.
    if (reply != checkReply_) return;
    checkReply_ = nullptr;
    // No HTTP status means the host never answered. The delegate then gets the network error code
    // and text. An answer with any status, errors included, goes on to parsing.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        responseData_.clear();
        const Error error{QStringLiteral("NSURLErrorDomain"), int(reply->error()), reply->errorString()};
        if (AppStoreMgrDelegate* delegate = delegate_.get()) delegate->queryVersionFailed(error);
        return;
    }
    responseData_ = reply->readAll();
    const std::optional<QString> version = versionFromReply(responseData_);
    responseData_.clear();
    AppStoreMgrDelegate* delegate = delegate_.get();
    if (!delegate) return;
    // An answer without a version reaches the delegate as a failure with no error, which tells it
    // apart from a connection failure.
    if (version)
        delegate->queryVersionSucceed(*version);
    else
        delegate->queryVersionFailed(std::nullopt);
}

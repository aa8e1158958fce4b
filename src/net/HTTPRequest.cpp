/*
 * Runs the main-thread side of an HTTP exchange. The request collects settings, and
 * startAsynchronous copies them into an HTTPRequestTransfer that is shared with HTTPRequestEngine
 * and linked back through its owner field. Results and progress come back through deliverResult
 * and deliverProgress. The flags started_, sentToEngine_, cancelled_ and complete_ decide what
 * start, cancel and the destructor may still do. Failures found before sending use the same
 * delivery path, through failBeforeStart.
 */
#include "net/HTTPRequest.h"

#include "net/HTTPRequestActivity.h"
#include "net/HTTPRequestDelegate.h"
#include "net/HTTPRequestEngine.h"
#include "net/HTTPRequestTransfer.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMetaMethod>
#include <QSysInfo>
#include <QUuid>

#include <atomic>
#include <mutex>

namespace {
// Read once, in each request's constructor, so changing it affects only requests created
// afterwards.
std::atomic<double> defaultTimeOut{10.0};

Error makeError(int code, const QString& description) {
    return Error{HTTPRequest::errorDomain(), code, description};
}

// A linear scan that returns the first name matching case-insensitively, or -1.
qsizetype findHeader(const HTTPHeaderList& headers, const QString& name) {
    for (qsizetype i = 0; i < headers.size(); ++i) {
        if (headers[i].first.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

// Version as the user agent shows it: the short version, with the build number beside it when the
// application has a different one (set as the application object's "CFBundleVersion" property).
QString userAgentVersion() {
    QString shortVersion = QCoreApplication::applicationVersion();
    QString bundleVersion;
    if (QCoreApplication::instance() != nullptr) {
        bundleVersion = QCoreApplication::instance()->property("CFBundleVersion").toString();
    }
    if (shortVersion.isEmpty()) return bundleVersion;
    if (!bundleVersion.isEmpty() && bundleVersion != shortVersion) {
        return QStringLiteral("%1 rv:%2").arg(shortVersion, bundleVersion);
    }
    return shortVersion;
}
}  // namespace

QString HTTPRequest::errorDomain() { return kHTTPRequestErrorDomain; }

double HTTPRequest::defaultTimeOutSeconds() { return defaultTimeOut.load(); }
void HTTPRequest::setDefaultTimeOutSeconds(double seconds) { defaultTimeOut.store(seconds); }

std::unique_ptr<HTTPRequest> HTTPRequest::requestWithURL(const QUrl& url) { return std::make_unique<HTTPRequest>(url); }

// The time-out is copied here, so a later setDefaultTimeOutSeconds does not change this request.
HTTPRequest::HTTPRequest(const QUrl& url, QObject* parent)
    : QObject(parent), url_(url), timeOutSeconds_(defaultTimeOutSeconds()) {}

HTTPRequest::~HTTPRequest() {
    // A started request is found by posted calls on the main thread through its transfer, so only
    // the main thread may let go of it. (Once the application object is gone nothing is delivered
    // any more and there is no main thread to ask.)
    if (transfer_ && QCoreApplication::instance() != nullptr) PARCELO_CHECK_MAIN_THREAD();
    // The delegates are cleared first, so nothing is called while the request is torn down.
    delegate_ = nullptr;
    downloadProgressDelegate_ = nullptr;
    uploadProgressDelegate_ = nullptr;
    // The engine is asked directly only when it holds the transfer and no cancel has already been
    // sent. A request that failed before sending never reached it.
    if (sentToEngine_ && !complete_ && !cancelled_) HTTPRequestEngine::shared().cancel(transfer_);
    detachTransfer();
}

void HTTPRequest::detachTransfer() {
    // Cuts the transfer's link back to this request; the transfer itself may still be held
    // elsewhere through its shared pointer.
    if (transfer_) transfer_->owner = nullptr;
}

void HTTPRequest::setTimeOutSeconds(double seconds) {
    timeOutSeconds_ = seconds;
    // The photo upload sets its time-out right after the start; the running transfer follows.
    if (transfer_) transfer_->timeOutSeconds.store(seconds);
}

// A header set again keeps its position and its first spelling. For example, "content-type" set
// and then "Content-Type" leaves one entry named "content-type" with the new value.
void HTTPRequest::addRequestHeader(const QString& header, const QString& value) {
    qsizetype index = findHeader(requestHeaders_, header);
    if (index >= 0) {
        requestHeaders_[index].second = value;
    } else {
        requestHeaders_.append({header, value});
    }
}

QString HTTPRequest::requestHeader(const QString& header) const {
    qsizetype index = findHeader(requestHeaders_, header);
    // A null QString when the header is absent.
    return index >= 0 ? requestHeaders_[index].second : QString();
}

QString HTTPRequest::responseHeader(const QString& header) const {
    qsizetype index = findHeader(responseHeaders_, header);
    return index >= 0 ? responseHeaders_[index].second : QString();
}

void HTTPRequest::setDelegate(QObject* delegate) { delegate_ = delegate; }

void HTTPRequest::setDidFinishSelector(Selector selector) { didFinishSelector_ = std::move(selector); }

void HTTPRequest::setDidFailSelector(Selector selector) { didFailSelector_ = std::move(selector); }

QString HTTPRequest::defaultUserAgentString() {
    static std::once_flag once;
    static QString agent;
    // Built once per process; later changes to the application's name or version are not seen. The
    // display name is used only when a QGuiApplication exists, with the application name as
    // fallback.
    std::call_once(once, [] {
        QString name;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
            name = QGuiApplication::applicationDisplayName();
        }
        if (name.isEmpty()) name = QCoreApplication::applicationName();
        agent = QStringLiteral("%1 %2 (%3; %4 %5; %6)")
                    .arg(name, userAgentVersion(), QSysInfo::currentCpuArchitecture(), QSysInfo::productType(),
                         QSysInfo::productVersion(), QLocale::system().name());
    });
    return agent;
}

QString HTTPRequest::base64forData(const QByteArray& data) { return QString::fromLatin1(data.toBase64()); }

void HTTPRequest::setPostBody(std::vector<BodyPart> parts) { postBodyParts_ = std::move(parts); }

void HTTPRequest::failWithError(const Error& error) {
    // The first failure wins; later calls before the start are ignored.
    if (!pendingFailure_) pendingFailure_ = error;
}

void HTTPRequest::startAsynchronous() {
    PARCELO_CHECK_MAIN_THREAD();
    // A second start does nothing, and a request cancelled before its start counts as started
    // here.
    if (started_) return;
    started_ = true;
    HTTPRequestActivity::shared();  // lives on the main thread, where its switch-off timer runs

    HTTPRequestTransfer::Config config;
    // A bad URL records a failure, but the code goes on to build a transfer, so the failure is
    // delivered like any other.
    if (!url_.isValid() || url_.host().isEmpty() ||
        (url_.scheme() != QLatin1String("http") && url_.scheme() != QLatin1String("https"))) {
        failWithError(makeError(UnableToCreateRequestErrorType, QStringLiteral("Unable to create request (bad url?)")));
    }
    // buildPostBody is skipped once the request has already failed; the subclass may also fail it
    // here.
    if (!pendingFailure_) buildPostBody();

    // Our own headers go after the caller's, once, in this order.
    if (findHeader(requestHeaders_, QStringLiteral("User-Agent")) < 0) {
        // Added only when the caller set no User-Agent. Accept-Encoding, by contrast, overwrites
        // any value the caller gave.
        requestHeaders_.append({QStringLiteral("User-Agent"), defaultUserAgentString()});
    }
    if (allowCompressedResponse_) addRequestHeader(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));

    // The settings are copied here. After the start, setters no longer reach the transfer, except
    // setTimeOutSeconds, which also updates the running transfer.
    config.url = url_;
    config.method = requestMethod_;
    config.headers = requestHeaders_;
    config.allowCompressedResponse = allowCompressedResponse_;
    config.shouldAttemptPersistentConnection = shouldAttemptPersistentConnection_;
    config.useCookiePersistence = useCookiePersistence_;
    config.validatesSecureCertificate = validatesSecureCertificate_;
    config.caFile = QFile::encodeName(AppConfig::caFile());
    config.maxInflatedResponseSize = maxInflatedResponseSize_;
    config.numberOfTimesToRetryOnTimeout = numberOfTimesToRetryOnTimeout_;
    config.downloadDestinationPath = downloadDestinationPath_;
    config.allowResumeForFileDownloads = allowResumeForFileDownloads_;
    config.expectedDownloadSize = expectedDownloadSize_;
    config.temporaryPathGiven = !temporaryFileDownloadPath_.isEmpty();
    config.temporaryFileDownloadPath = temporaryFileDownloadPath_;
    // A download without its own temporary path gets a unique name in a fresh location. Resuming
    // therefore works only with a caller-given temporary path.
    if (!downloadDestinationPath_.isEmpty() && temporaryFileDownloadPath_.isEmpty()) {
        // The application's own temporary directory, so that emptying it at start-up also clears
        // what an interrupted download left behind.
        QString directory = AppPaths::temporaryDirectory();
        if (directory.isEmpty()) directory = QDir::tempPath();
        config.temporaryFileDownloadPath = QDir(directory).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    // The body's bytes move into the config and each file's size is read now, which fixes
    // bodyLength. Clearing the list afterwards makes hasPostBody false after the start.
    for (BodyPart& part : postBodyParts_) {
        qint64 size = part.filePath.isEmpty() ? part.bytes.size() : QFileInfo(part.filePath).size();
        config.bodyLength += size;
        config.bodyPartSizes.push_back(size);
        config.body.emplace_back(std::move(part.bytes), part.filePath);
    }
    postBodyParts_.clear();

    transfer_ = std::make_shared<HTTPRequestTransfer>(std::move(config));
    transfer_->owner = this;
    transfer_->timeOutSeconds.store(timeOutSeconds_);
    // A failure found before sending never reaches the engine. sentToEngine_ stays false, so
    // cancel and the destructor leave the engine alone.
    if (pendingFailure_) {
        transfer_->failBeforeStart(*pendingFailure_, false);
        return;
    }
    sentToEngine_ = true;
    HTTPRequestEngine::shared().start(transfer_);
}

void HTTPRequest::cancel() {
    PARCELO_CHECK_MAIN_THREAD();
    if (complete_ || cancelled_) return;
    // Marked first, so that a result already on its way is turned into the cancellation in
    // deliverResult.
    cancelled_ = true;
    if (!started_) {
        // Never started: it fails as cancelled all the same, through the same delivery.
        started_ = true;
        // An empty transfer exists only so that the cancellation failure takes the same delivery
        // path as any other result.
        transfer_ = std::make_shared<HTTPRequestTransfer>(HTTPRequestTransfer::Config{});
        transfer_->owner = this;
        transfer_->failBeforeStart(makeError(RequestCancelledErrorType, QStringLiteral("The request was cancelled")), true);
        return;
    }
    // A request that failed before it was sent has its failure on the way already.
    if (sentToEngine_) HTTPRequestEngine::shared().cancel(transfer_);
}

void HTTPRequest::clearDelegatesAndCancel() {
    PARCELO_CHECK_MAIN_THREAD();
    // With the delegate cleared, deliverResult still records the cancellation but finds nobody to
    // call.
    delegate_ = nullptr;
    downloadProgressDelegate_ = nullptr;
    uploadProgressDelegate_ = nullptr;
    cancel();
}

void HTTPRequest::deliverResult(HTTPRequestTransfer& transfer) {
    // A result from a transfer this request no longer holds, or a second delivery, is dropped.
    if (&transfer != transfer_.get() || complete_) return;
    HTTPRequestTransfer::Result& result = transfer.result();
    complete_ = true;
    if (cancelled_ && !result.cancelled) {
        // Cancelled here after the request thread had decided: the caller's cancel() wins.
        if (!result.error && !downloadDestinationPath_.isEmpty()) QFile::remove(downloadDestinationPath_);
        result.responseData.clear();
        result.error = makeError(RequestCancelledErrorType, QStringLiteral("The request was cancelled"));
    }
    cancelled_ = cancelled_ || result.cancelled;
    // The results are copied before the delegate is checked, so they can be read even when nobody
    // is called.
    responseStatusCode_ = result.responseStatusCode;
    responseHeaders_ = std::move(result.responseHeaders);
    responseData_ = std::move(result.responseData);
    error_ = result.error;
    underlyingErrorDescription_ = result.underlyingErrorDescription;
    finalURL_ = result.finalURL;
    partialDownloadSize_ = result.partialDownloadSize;

    QObject* delegate = delegate_.data();
    Selector selector = error_ ? didFailSelector_ : didFinishSelector_;
    if (delegate == nullptr) return;
    // Without a caller-given selector, only a delegate deriving from HTTPRequestDelegate is
    // called; any other delegate hears nothing.
    if (!selector) {
        bool failed = error_.has_value();
        selector = [failed](QObject* target, HTTPRequest* request) {
            if (auto* object = dynamic_cast<HTTPRequestDelegate*>(target)) {
                if (failed) {
                    object->requestFailed(request);
                } else {
                    object->requestFinished(request);
                }
            }
        };
    }
    // The delegate may destroy this request; nothing here touches it afterwards.
    selector(delegate, this);
}

void HTTPRequest::deliverProgress(bool upload, float progress) {
    // After completion only the final report of 1 passes, so a late partial report cannot follow
    // it.
    if (complete_ && progress < 1.0f) return;
    QObject* target = upload ? uploadProgressDelegate_.data() : downloadProgressDelegate_.data();
    if (target == nullptr) return;
    const QMetaObject* meta = target->metaObject();
    // An object without setProgress(float) in its meta-object is skipped; a matching one is called
    // directly on this thread.
    if (meta->indexOfMethod("setProgress(float)") < 0) return;
    QMetaObject::invokeMethod(target, "setProgress", Qt::DirectConnection, Q_ARG(float, progress));
}

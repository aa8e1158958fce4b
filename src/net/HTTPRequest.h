#pragma once

#include "lib/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class HTTPRequestTransfer;

// Header lists keep the order in which headers were set; names compare case-insensitively.
using HTTPHeaderList = QList<QPair<QString, QString>>;

// One asynchronous HTTP exchange.
//
// Create, configure, start and stop a request on the main thread. All network input and output of
// every request happens on one shared request thread (created on first use); at most four requests
// run at once and the others wait in the order they were started. After startAsynchronous() exactly
// one of the delegate's finish or failure selectors is called on the main thread with the request as
// argument, unless clearDelegatesAndCancel() came first; after that nobody is called any more, even
// when the result was already on its way.
//
// A reply kept in memory is not judged by its status: a 404 or 500 completes as a success with its
// body, and the caller decides from the body. A download to a file is judged, because a file that
// looks complete is trusted by everybody after us: it succeeds only with 200, or with 206 whose
// "Content-Range" starts where the temporary file ends, and only with as many bytes as the answer's
// "Content-Length" and the caller's expectedDownloadSize() say. Redirects
// (301, 302, 303, 307 with "Location") are followed by the request itself, at most five times.
// Gzip bodies ("Content-Encoding: gzip") are inflated by the request. Cookies are kept for the life
// of the process and sent back; connections are reused; certificates are checked.
//
// Threads: a request is a main-thread object through and through. Every call on it, its destruction
// included once it has been started, happens on the main thread (a fatal check otherwise), and so
// does every call it makes. The request thread never touches it: it works on an
// HTTPRequestTransfer of its own and hands results over in calls posted to the main thread. So the
// main thread alone decides what the delegate hears: once cancel() has returned, the only call
// left is the cancellation failure, even when the transfer had already finished on its side.
//
// Destroying a request cancels it without any further call to anybody (as clearDelegatesAndCancel()).
// A delegate may destroy the request from inside its finish or failure method.
class HTTPRequest : public QObject {
    Q_OBJECT
public:
    // A call on the delegate: invoked on the main thread with the delegate and the request. Build
    // one from a member function with HTTPRequest::selector(&MyClass::done); it calls only a
    // delegate that is a MyClass (a delegate that does not "respond" is skipped).
    using Selector = std::function<void(QObject* delegate, HTTPRequest* request)>;

    template <class T>
    static Selector selector(void (T::*method)(HTTPRequest*)) {
        return [method](QObject* delegate, HTTPRequest* request) {
            if (T* target = dynamic_cast<T*>(delegate)) (target->*method)(request);
        };
    }

    // Codes of the error domain errorDomain().
    enum ErrorType {
        ConnectionFailureErrorType = 1,
        RequestTimedOutErrorType = 2,
        AuthenticationErrorType = 3,
        RequestCancelledErrorType = 4,
        UnableToCreateRequestErrorType = 5,
        InternalErrorWhileBuildingRequestType = 6,
        InternalErrorWhileApplyingCredentialsType = 7,
        FileManagementError = 8,
        TooMuchRedirectionErrorType = 9,
        CompressionError = 11,
        // Downloads to a file only (see "downloads to a file" below).
        UnexpectedStatusErrorType = 12,       // "The server answered with status %1"
        UnexpectedContentRangeErrorType = 13,  // a 206 that does not continue the temporary file
        IncompleteDownloadErrorType = 14,      // fewer bytes than announced or expected
        OversizedDownloadErrorType = 15,       // more bytes than announced or expected
        ResponseTooLargeErrorType = 16,        // an in-memory body past maxInflatedResponseSize()
    };

    // "HTTPRequestErrorDomain".
    static QString errorDomain();

    // The bound on an in-memory body inflated from gzip (64 MiB); past it the request fails with
    // CompressionError instead of exhausting memory.
    static constexpr qint64 DefaultMaxInflatedResponseSize = 64LL * 1024 * 1024;

    static std::unique_ptr<HTTPRequest> requestWithURL(const QUrl& url);
    explicit HTTPRequest(const QUrl& url, QObject* parent = nullptr);
    ~HTTPRequest() override;

    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    // --- settings (main thread, before startAsynchronous) ---
    QUrl url() const { return url_; }

    // "GET" by default.
    QString requestMethod() const { return requestMethod_; }
    void setRequestMethod(const QString& method) { requestMethod_ = method; }

    // Idle time-out: a request with no byte sent or received for this long fails with
    // RequestTimedOutErrorType. A request with a body is allowed 1.5 times as long until its first
    // upload buffer has been sent. The default comes from defaultTimeOutSeconds().
    double timeOutSeconds() const { return timeOutSeconds_; }
    void setTimeOutSeconds(double seconds);
    static double defaultTimeOutSeconds();  // 10.0
    static void setDefaultTimeOutSeconds(double seconds);

    // Extra headers, in the order they were first set. Setting a header again replaces its value.
    const HTTPHeaderList& requestHeaders() const { return requestHeaders_; }
    void addRequestHeader(const QString& header, const QString& value);
    QString requestHeader(const QString& header) const;  // empty when absent

    // The delegate is not owned; it is held in a QPointer, so a destroyed delegate is never called.
    QObject* delegate() const { return delegate_.data(); }
    void setDelegate(QObject* delegate);
    // By default the finish selector calls HTTPRequestDelegate::requestFinished and the failure
    // selector HTTPRequestDelegate::requestFailed (when the delegate derives from that class).
    void setDidFinishSelector(Selector selector);
    void setDidFailSelector(Selector selector);
    template <class T>
    void setDidFinishSelector(void (T::*method)(HTTPRequest*)) { setDidFinishSelector(selector(method)); }
    template <class T>
    void setDidFailSelector(void (T::*method)(HTTPRequest*)) { setDidFailSelector(selector(method)); }

    // Resends after a time-out (0: none).
    int numberOfTimesToRetryOnTimeout() const { return numberOfTimesToRetryOnTimeout_; }
    void setNumberOfTimesToRetryOnTimeout(int times) { numberOfTimesToRetryOnTimeout_ = times; }
    // Ask for ("Accept-Encoding: gzip") and inflate gzip bodies. On by default.
    bool allowCompressedResponse() const { return allowCompressedResponse_; }
    void setAllowCompressedResponse(bool allow) { allowCompressedResponse_ = allow; }
    // Reuse connections (an idle one stays open for 60 seconds). On by default.
    bool shouldAttemptPersistentConnection() const { return shouldAttemptPersistentConnection_; }
    void setShouldAttemptPersistentConnection(bool attempt) { shouldAttemptPersistentConnection_ = attempt; }
    // Send and store cookies in the process-wide cookie store. On by default.
    bool useCookiePersistence() const { return useCookiePersistence_; }
    void setUseCookiePersistence(bool use) { useCookiePersistence_ = use; }
    // Reject bad server certificates. On by default.
    bool validatesSecureCertificate() const { return validatesSecureCertificate_; }
    void setValidatesSecureCertificate(bool validates) { validatesSecureCertificate_ = validates; }
    // Bound on any body kept in memory (DefaultMaxInflatedResponseSize): past it an inflated body
    // fails with CompressionError and a plain one with ResponseTooLargeErrorType, so that no
    // answer can exhaust our memory.
    qint64 maxInflatedResponseSize() const { return maxInflatedResponseSize_; }
    void setMaxInflatedResponseSize(qint64 bytes) { maxInflatedResponseSize_ = bytes; }

    // --- downloads to a file ---
    // When set, the body ends up in this file instead of responseData(). An existing file there is
    // replaced when the download completes.
    QString downloadDestinationPath() const { return downloadDestinationPath_; }
    void setDownloadDestinationPath(const QString& path) { downloadDestinationPath_ = path; }
    // Where the body is written while it arrives; a unique name in the application's temporary
    // directory when not set.
    QString temporaryFileDownloadPath() const { return temporaryFileDownloadPath_; }
    void setTemporaryFileDownloadPath(const QString& path) { temporaryFileDownloadPath_ = path; }
    // Resume from an existing temporary file ("Range: bytes=<size>-"), and keep the temporary file
    // after a failure or cancellation so that the next attempt can resume. Off by default.
    bool allowResumeForFileDownloads() const { return allowResumeForFileDownloads_; }
    void setAllowResumeForFileDownloads(bool allow) { allowResumeForFileDownloads_ = allow; }
    // Size of the temporary file found before sending (0 when the server ignored the range).
    quint64 partialDownloadSize() const { return partialDownloadSize_; }
    // The size the whole file is known to have (-1: unknown, the default). A download that ends
    // short of it fails with IncompleteDownloadErrorType and keeps its temporary file for resuming;
    // one that grows past it fails with OversizedDownloadErrorType and discards the temporary file.
    // Any status but 200 or 206 fails with UnexpectedStatusErrorType and writes nothing: an error
    // page never lands in the temporary file, which stays as it was for the next resume (except
    // after 416, when the server says it is no prefix of the file any more).
    qint64 expectedDownloadSize() const { return expectedDownloadSize_; }
    void setExpectedDownloadSize(qint64 bytes) { expectedDownloadSize_ = bytes; }

    // Progress delegates are not owned (QPointer). Each is called on the main thread through a
    // method `setProgress(float)` declared as a slot or Q_INVOKABLE, with the fraction done from
    // 0 to 1; an object without that method is never called. Calls are throttled so that they never
    // slow a fast transfer; the last one reports 1 when the transfer completes.
    QObject* downloadProgressDelegate() const { return downloadProgressDelegate_.data(); }
    void setDownloadProgressDelegate(QObject* delegate) { downloadProgressDelegate_ = delegate; }
    QObject* uploadProgressDelegate() const { return uploadProgressDelegate_.data(); }
    void setUploadProgressDelegate(QObject* delegate) { uploadProgressDelegate_ = delegate; }

    // --- running ---
    // Puts the request on the shared request queue and returns at once. A request runs once:
    // starting it again does nothing.
    void startAsynchronous();
    // Fails a running or waiting request with RequestCancelledErrorType ("The request was
    // cancelled"), which a delegate still set hears as a failure, and isCancelled() stays true
    // from then on. Does nothing once the result has been delivered or the request is already
    // cancelled. A download whose transfer had finished but not yet been delivered is undone (its
    // destination file removed), so that what the delegate hears and what is on disk agree.
    void cancel();
    // Clears the delegate and both progress delegates, then cancels. After it returns this request
    // calls nobody. Call it before letting go of a running request.
    void clearDelegatesAndCancel();

    bool isCancelled() const { return cancelled_; }
    // True once the finish or failure has been delivered on the main thread.
    bool complete() const { return complete_; }
    bool isExecuting() const { return started_ && !complete_; }

    // --- response (read in the finish or failure method) ---
    int responseStatusCode() const { return responseStatusCode_; }
    const HTTPHeaderList& responseHeaders() const { return responseHeaders_; }
    QString responseHeader(const QString& header) const;  // empty when absent
    // The body received in memory, inflated when it came gzip-compressed. Empty for a download to
    // a file.
    const QByteArray& responseData() const { return responseData_; }
    // Empty after success; the failure otherwise (domain errorDomain()).
    const OptionalError& error() const { return error_; }
    // The connection-level cause behind a ConnectionFailureErrorType, for logs; empty otherwise.
    QString underlyingErrorDescription() const { return underlyingErrorDescription_; }
    // The URL that answered last (after redirects).
    QUrl finalURL() const { return finalURL_; }

    // Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
    static QString base64forData(const QByteArray& data);

    // The class-wide "User-Agent": "<name> <version> (<model>; <system> <version>; <locale>)",
    // built once from the application object and kept.
    static QString defaultUserAgentString();

protected:
    // One piece of a request body: bytes, or a whole file streamed from disk while sending.
    struct BodyPart {
        QByteArray bytes;
        QString filePath;  // when not empty, the file's content replaces `bytes`
    };

    // Called on the main thread by startAsynchronous() before anything is sent. A subclass builds
    // its body here (setPostBody) and may fail the request (failWithError) instead.
    virtual void buildPostBody() {}

    // The body to send, in order; its length is fixed at start. An empty list sends no body.
    void setPostBody(std::vector<BodyPart> parts);
    bool hasPostBody() const { return !postBodyParts_.empty(); }
    // Fails the request before it is sent; the failure is delivered on the next turn of the main loop.
    void failWithError(const Error& error);

private:
    friend class HTTPRequestTransfer;

    void deliverResult(HTTPRequestTransfer& transfer);
    void deliverProgress(bool upload, float progress);
    void detachTransfer();

    QUrl url_;
    QString requestMethod_ = QStringLiteral("GET");
    double timeOutSeconds_;
    HTTPHeaderList requestHeaders_;
    QPointer<QObject> delegate_;
    Selector didFinishSelector_;
    Selector didFailSelector_;
    int numberOfTimesToRetryOnTimeout_ = 0;
    bool allowCompressedResponse_ = true;
    bool shouldAttemptPersistentConnection_ = true;
    bool useCookiePersistence_ = true;
    bool validatesSecureCertificate_ = true;
    qint64 maxInflatedResponseSize_ = DefaultMaxInflatedResponseSize;

    QString downloadDestinationPath_;
    QString temporaryFileDownloadPath_;
    bool allowResumeForFileDownloads_ = false;
    quint64 partialDownloadSize_ = 0;
    qint64 expectedDownloadSize_ = -1;
    QPointer<QObject> downloadProgressDelegate_;
    QPointer<QObject> uploadProgressDelegate_;

    std::vector<BodyPart> postBodyParts_;
    OptionalError pendingFailure_;
    bool started_ = false;
    bool sentToEngine_ = false;
    bool cancelled_ = false;
    bool complete_ = false;
    std::shared_ptr<HTTPRequestTransfer> transfer_;

    int responseStatusCode_ = 0;
    HTTPHeaderList responseHeaders_;
    QByteArray responseData_;
    OptionalError error_;
    QString underlyingErrorDescription_;
    QUrl finalURL_;
};

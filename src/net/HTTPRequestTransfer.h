#pragma once

#include "lib/core/Error.h"
#include "net/HTTPRequest.h"
#include "net/HTTPRequestInflater.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// The network side of one started HTTPRequest. The request thread (HTTPRequestEngine) drives it;
// the main thread only sets `owner`, reads the result once it has been posted, and changes the
// time-out. The HTTPRequest itself is never touched from the request thread: results travel to it
// in posted calls that find it through `owner`, which its destructor clears.
class HTTPRequestTransfer : public std::enable_shared_from_this<HTTPRequestTransfer> {
public:
    using Clock = std::chrono::steady_clock;

    // A snapshot of the request's settings taken at start.
    struct Config {
        QUrl url;
        QString method;
        HTTPHeaderList headers;  // the caller's headers plus User-Agent and Accept-Encoding
        bool allowCompressedResponse = true;
        bool shouldAttemptPersistentConnection = true;
        bool useCookiePersistence = true;
        bool validatesSecureCertificate = true;
        // Certificate authorities trusted besides the system's (a PEM file), empty for none.
        QByteArray caFile;
        qint64 maxInflatedResponseSize = -1;
        int numberOfTimesToRetryOnTimeout = 0;
        QString downloadDestinationPath;
        QString temporaryFileDownloadPath;  // generated when the caller gave none
        bool temporaryPathGiven = false;
        bool allowResumeForFileDownloads = false;
        qint64 expectedDownloadSize = -1;
        std::vector<std::pair<QByteArray, QString>> body;  // bytes, or a file path when not empty
        std::vector<qint64> bodyPartSizes;
        qint64 bodyLength = 0;
    };

    // What the main thread copies into the request when the result arrives.
    struct Result {
        int responseStatusCode = 0;
        HTTPHeaderList responseHeaders;
        QByteArray responseData;
        OptionalError error;
        QString underlyingErrorDescription;
        QUrl finalURL;
        quint64 partialDownloadSize = 0;
        bool cancelled = false;
    };

    explicit HTTPRequestTransfer(Config config);
    ~HTTPRequestTransfer();

    // --- main thread ---
    HTTPRequest* owner = nullptr;
    std::atomic<double> timeOutSeconds{10.0};
    // Fails a transfer that never reached the request thread, and posts the failure.
    void failBeforeStart(const Error& error, bool cancelled);
    Result& result() { return result_; }

    // --- request thread ---
    // Sends (again): false when the transfer failed at once and is complete.
    bool begin(CURLM* multi, CURLSH* share);
    void handleDone(CURLcode code);
    void checkTimeout(Clock::time_point now);
    // Cancels unless complete: fails with code 4 and marks the transfer cancelled.
    void cancel();
    bool isComplete() const { return complete_; }

private:
    static size_t headerCallback(char* data, size_t size, size_t count, void* self);
    static size_t writeCallback(char* data, size_t size, size_t count, void* self);
    static size_t readCallback(char* data, size_t size, size_t count, void* self);
    static int seekCallback(void* self, curl_off_t offset, int origin);
    static int progressCallback(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);

    size_t onHeader(const char* data, size_t size);
    size_t onWrite(const char* data, size_t size);
    size_t onRead(char* data, size_t size);
    bool seekBody(qint64 offset);
    void onHeadersComplete();
    void onProgress(qint64 dltotal, qint64 dlnow, qint64 ultotal, qint64 ulnow);

    QByteArray headerValue(const QByteArray& name) const;
    void judgeDownloadResponse();
    bool judgeDownloadLength(bool finished, qint64 arriving);
    bool prepareDownloadFile();
    void closeDownloadFile();
    void closeBodyFile();
    void removeEasy();
    void resetResponse();
    void followRedirect();
    void finishSuccessfully();
    void fail(const Error& error);
    void failConnection(CURLcode code);
    void postCompletion();
    void postProgress(bool upload, float progress, bool force);
    bool toFile() const { return !config_.downloadDestinationPath.isEmpty(); }

    Config config_;
    Result result_;

    // request-thread state
    CURLM* multi_ = nullptr;
    CURLSH* share_ = nullptr;
    CURL* easy_ = nullptr;
    curl_slist* curlHeaders_ = nullptr;
    char curlError_[CURL_ERROR_SIZE] = {};
    QUrl currentUrl_;
    QString currentMethod_;
    HTTPHeaderList currentHeaders_;
    bool sendBody_ = true;
    bool complete_ = false;
    bool resent_ = false;
    bool freshConnection_ = false;
    int redirectCount_ = 0;
    int timeoutRetries_ = 0;
    std::optional<Error> pendingError_;

    // response of the current attempt
    int status_ = 0;
    std::vector<std::pair<QByteArray, QByteArray>> headers_;
    bool headersComplete_ = false;
    bool redirectPending_ = false;
    QByteArray location_;
    bool gzip_ = false;
    std::unique_ptr<HTTPRequestInflater> inflater_;
    QByteArray data_;

    // download file
    bool rangeSent_ = false;
    quint64 partialSize_ = 0;
    int downloadFd_ = -1;
    bool appendToPartial_ = false;
    bool discardTemporary_ = false;  // what is in the temporary file is no prefix of the file
    qint64 announcedLength_ = -1;    // "Content-Length" of the current answer
    qint64 bodyBytes_ = 0;           // body bytes of the current answer written to the file

    // upload body
    size_t bodyPart_ = 0;
    qint64 bodyPartOffset_ = 0;
    int bodyFd_ = -1;

    // activity and progress
    Clock::time_point lastActivity_;
    qint64 lastDlnow_ = 0;
    qint64 lastUlnow_ = 0;
    qint64 totalBytesSent_ = 0;
    Clock::time_point lastProgressPost_[2];
    std::shared_ptr<std::atomic<bool>> progressInFlight_[2];
};

/*
 * Carries one request through libcurl on the request thread. begin() builds an easy handle from
 * the current URL, method and headers and adds it to the engine's multi handle. libcurl's
 * callbacks feed onHeader, onWrite, onRead and onProgress, which collect headers, keep, inflate or
 * write the body to a temporary file, and record the first problem in pendingError_. handleDone()
 * then resends once on a broken connection, follows a redirect by calling begin() again, or
 * finishes. fail() and finishSuccessfully() set complete_ and post the result to the owner on the
 * main thread, and checkTimeout() restarts or fails a transfer left idle too long.
 */
#include "net/HTTPRequestTransfer.h"

#include "net/HTTPRequestActivity.h"
#include "net/HTTPRequestEngine.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Counted in followRedirect across the whole transfer: the sixth redirect fails the request.
constexpr int MaxRedirects = 5;
// The upload buffer: until more than this has been sent, a request with a body gets 1.5 times its
// time-out, because the first buffer also waits for the connection to be set up.
constexpr long UploadBufferSize = 256 * 1024;
// Size of libcurl's receive buffer, so each write callback hands over at most this many bytes.
constexpr long ReceiveBufferSize = 512 * 1024;
// A pooled connection idle longer than this is not reused for a new request.
constexpr long IdleConnectionMaxAgeSeconds = 60;
// postProgress sends at most one progress call per direction in each interval of this length.
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

// Every error this file reports carries the request's error domain.
Error makeError(int code, const QString& description) {
    return Error{HTTPRequest::errorDomain(), code, description};
}

QString connectionFailureText() { return QStringLiteral("A connection failure occurred"); }

bool isBrokenConnection(CURLcode code) {
    // Broken pipe, reset, closed before any answer, closed in the middle of the body: the server
    // dropped a connection (often an idle persistent one), which a fresh connection may not do.
    return code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
           code == CURLE_PARTIAL_FILE;
}

// failConnection uses these codes to add the certificate and clock hint to its message.
bool isSecureTransportFailure(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

// Header names and values go on the wire verbatim: a line break inside one would start a header
// (or a body) of somebody else's choosing.
QByteArray headerSafe(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // Each CR and LF becomes a space, so a value with "\r\n" inside still goes out on one line.
    bytes.replace('\r', ' ');
    bytes.replace('\n', ' ');
    return bytes;
}

// "bytes <first>-<last>/<total or *>" of a 206 answer; false when it is not that.
bool parseContentRange(const QByteArray& value, qint64* first, qint64* last) {
    // Example: "bytes 100-199/1000" gives first 100 and last 199 and is accepted, because 199 <
    // 1000. "bytes 100-199/150" is refused, and so is "bytes 100-/1000", because its last position
    // is empty.
    QByteArray text = value.trimmed();
    if (!text.startsWith("bytes ")) return false;
    text = text.mid(6).trimmed();
    const qsizetype dash = text.indexOf('-');
    const qsizetype slash = text.indexOf('/');
    // dash <= 0 refuses a missing first position; slash <= dash + 1 refuses a missing last one.
    if (dash <= 0 || slash <= dash + 1) return false;
    bool okFirst = false;
    bool okLast = false;
    *first = text.left(dash).toLongLong(&okFirst);
    *last = text.mid(dash + 1, slash - dash - 1).toLongLong(&okLast);
    if (!okFirst || !okLast || *first < 0 || *last < *first) return false;
    const QByteArray total = text.mid(slash + 1);
    if (total == "*") return true;
    bool okTotal = false;
    const qint64 totalSize = total.toLongLong(&okTotal);
    return okTotal && *last < totalSize;
}

// Loops until every byte is written, continuing after a short write and retrying on EINTR; any
// other write error answers false.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}
}  // namespace

// The current URL, method and headers start as copies of the configuration, because redirects
// change them while config_ stays as given.
HTTPRequestTransfer::HTTPRequestTransfer(Config config) : config_(std::move(config)) {
    currentUrl_ = config_.url;
    currentMethod_ = config_.method;
    currentHeaders_ = config_.headers;
    sendBody_ = !config_.body.empty();
    // One flag per direction (0 download, 1 upload), shared with the posted call that clears it on
    // the main thread.
    progressInFlight_[0] = std::make_shared<std::atomic<bool>>(false);
    progressInFlight_[1] = std::make_shared<std::atomic<bool>>(false);
}

HTTPRequestTransfer::~HTTPRequestTransfer() {
    // Removing the handle also closes the activity count that begin() opened.
    if (easy_ != nullptr) removeEasy();
    closeDownloadFile();
    closeBodyFile();
}

// ---------------------------------------------------------------------------------------------
// Main thread

void HTTPRequestTransfer::failBeforeStart(const Error& error, bool cancelled) {
    // For a transfer that never reached the request thread, so the reported URL is the configured
    // one.
    complete_ = true;
    result_.error = error;
    result_.cancelled = cancelled;
    result_.finalURL = config_.url;
    postCompletion();
}

void HTTPRequestTransfer::postCompletion() {
    // The posted call holds a shared pointer, which keeps the transfer alive until it runs; a null
    // owner drops the result.
    HTTPRequestEngine::postToMainThread([self = shared_from_this()] {
        if (self->owner != nullptr) self->owner->deliverResult(*self);
    });
}

void HTTPRequestTransfer::postProgress(bool upload, float progress, bool force) {
    int which = upload ? 1 : 0;
    Clock::time_point now = Clock::now();
    // One call in flight at a time and at most ten a second: a fast transfer never waits for the
    // main thread, and the main thread is never flooded.
    if (!force && (progressInFlight_[which]->load() || now - lastProgressPost_[which] < ProgressInterval)) return;
    lastProgressPost_[which] = now;
    progressInFlight_[which]->store(true);
    HTTPRequestEngine::postToMainThread([self = shared_from_this(), upload, progress, flag = progressInFlight_[which]] {
        flag->store(false);
        if (self->owner != nullptr) self->owner->deliverProgress(upload, progress);
    });
}

// ---------------------------------------------------------------------------------------------
// Request thread: sending

bool HTTPRequestTransfer::begin(CURLM* multi, CURLSH* share) {
    // begin() runs on the first start and again for every resend, redirect and time-out retry, so
    // all response state is reset each time.
    multi_ = multi;
    share_ = share;
    resetResponse();

    rangeSent_ = false;
    partialSize_ = 0;
    discardTemporary_ = false;
    // With resume allowed, an existing temporary file's size becomes the start of the Range; a
    // missing file (ENOENT) means a start from zero, and any other stat error fails.
    if (toFile() && config_.allowResumeForFileDownloads && config_.temporaryPathGiven) {
        struct stat info {};
        QByteArray temp = QFile::encodeName(config_.temporaryFileDownloadPath);
        if (::stat(temp.constData(), &info) == 0) {
            partialSize_ = static_cast<quint64>(info.st_size);
            rangeSent_ = true;
        } else if (errno != ENOENT) {
            fail(makeError(HTTPRequest::FileManagementError,
                           QStringLiteral("Failed to get attributes for file at path '%1'")
                               .arg(config_.temporaryFileDownloadPath)));
            return false;
        }
    }

    easy_ = curl_easy_init();
    if (easy_ == nullptr) {
        fail(makeError(HTTPRequest::UnableToCreateRequestErrorType, QStringLiteral("Unable to create request (bad url?)")));
        return false;
    }
    QByteArray url = currentUrl_.toEncoded();
    curl_easy_setopt(easy_, CURLOPT_URL, url.constData());  // copied by libcurl
    // Lets the engine map a finished easy handle back to this transfer.
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, curlError_);
    // Emptied so handleDone can tell whether libcurl wrote a message for this attempt.
    curlError_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Only http and https are allowed, for the first request and for each redirect request.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours
    // Requests go out as HTTP/1.1.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, UploadBufferSize);
    curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN, IdleConnectionMaxAgeSeconds);
    curl_easy_setopt(easy_, CURLOPT_TCP_NODELAY, 1L);
    long verify = config_.validatesSecureCertificate ? 1L : 0L;
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, verify);
    // With validation on, the peer certificate is checked and the host name must match it; with it
    // off, neither is checked.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, config_.validatesSecureCertificate ? 2L : 0L);
    // Our authorities go in as the CA file; the system's stay in through libcurl's built-in CA
    // directory (Debian's /etc/ssl/certs), which OpenSSL searches besides the file.
    if (!config_.caFile.isEmpty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, config_.caFile.constData());
    // Stops this connection from being kept for later requests.
    if (!config_.shouldAttemptPersistentConnection) curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    // freshConnection_ is set after a broken connection, so the resend does not pick up another
    // pooled connection that may also be dead.
    if (freshConnection_ || !config_.shouldAttemptPersistentConnection) curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    if (config_.useCookiePersistence) {
        curl_easy_setopt(easy_, CURLOPT_SHARE, share);
        curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on, reads no file
    }
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HTTPRequestTransfer::headerCallback);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HTTPRequestTransfer::writeCallback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &HTTPRequestTransfer::progressCallback);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);

    QByteArray method = currentMethod_.toUtf8();
    // A body always goes out with a known length through the read callback, which streams the
    // parts. The seek callback lets libcurl rewind the body when it has to send it again. A method
    // other than POST is set as a custom verb on top.
    if (sendBody_) {
        bodyPart_ = 0;
        bodyPartOffset_ = 0;
        closeBodyFile();
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(config_.bodyLength));
        curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &HTTPRequestTransfer::readCallback);
        curl_easy_setopt(easy_, CURLOPT_READDATA, this);
        curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &HTTPRequestTransfer::seekCallback);
        curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
        if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.constData());
    } else if (method == "GET") {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        // A POST with no body gets an explicit zero-length body, so libcurl has nothing to read.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, "");
    } else {
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.constData());
    }

    // The header list is rebuilt on every begin(), because a redirect may have dropped headers.
    if (curlHeaders_ != nullptr) curl_slist_free_all(curlHeaders_);
    curlHeaders_ = nullptr;
    for (const auto& [name, value] : currentHeaders_) {
        QByteArray line = headerSafe(name);
        QByteArray bytes = headerSafe(value);
        // libcurl sends "Name;" as a header with an empty value, whereas "Name:" alone would
        // remove the header.
        line += bytes.isEmpty() ? QByteArray(";") : QByteArray(": ") + bytes;
        curlHeaders_ = curl_slist_append(curlHeaders_, line.constData());
    }
    if (rangeSent_) {
        // Example: a 1000-byte temporary file gives "Range: bytes=1000-".
        curlHeaders_ = curl_slist_append(curlHeaders_, QByteArray("Range: bytes=" + QByteArray::number(partialSize_) + "-").constData());
    }
    // No "Expect: 100-continue" round trip before a body.
    curlHeaders_ = curl_slist_append(curlHeaders_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, curlHeaders_);

    // The idle clock and byte counters restart, so a retry gets a full time-out and its progress
    // starts from zero.
    lastActivity_ = Clock::now();
    lastDlnow_ = 0;
    lastUlnow_ = 0;
    totalBytesSent_ = 0;
    // On failure the easy handle is freed here; the header list is freed by the next begin() or by
    // removeEasy().
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
        fail(makeError(HTTPRequest::UnableToCreateRequestErrorType, QStringLiteral("Unable to create request (bad url?)")));
        return false;
    }
    // Each successful begin() is matched by one connectionClosed in removeEasy().
    HTTPRequestActivity::shared()->connectionOpened();
    return true;
}

void HTTPRequestTransfer::removeEasy() {
    // The null check makes removal happen once per handle, so the activity count drops once for
    // each open.
    if (easy_ == nullptr) return;
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
    if (curlHeaders_ != nullptr) curl_slist_free_all(curlHeaders_);
    curlHeaders_ = nullptr;
    closeBodyFile();
    HTTPRequestActivity::shared()->connectionClosed();
}

void HTTPRequestTransfer::resetResponse() {
    status_ = 0;
    headers_.clear();
    headersComplete_ = false;
    redirectPending_ = false;
    location_.clear();
    gzip_ = false;
    // onHeadersComplete creates a new inflater only when the new response is gzip.
    inflater_.reset();
    data_.clear();
    pendingError_.reset();
    closeDownloadFile();
    appendToPartial_ = false;
    announcedLength_ = -1;
    bodyBytes_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Request thread: callbacks

size_t HTTPRequestTransfer::headerCallback(char* data, size_t size, size_t count, void* self) {
    // libcurl passes size and count; answering fewer bytes than it gave aborts the transfer.
    return static_cast<HTTPRequestTransfer*>(self)->onHeader(data, size * count);
}
size_t HTTPRequestTransfer::writeCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<HTTPRequestTransfer*>(self)->onWrite(data, size * count);
}
size_t HTTPRequestTransfer::readCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<HTTPRequestTransfer*>(self)->onRead(data, size * count);
}
int HTTPRequestTransfer::seekCallback(void* self, curl_off_t offset, int origin) {
    // Only absolute positions are supported; any other origin makes libcurl treat the body as not
    // seekable.
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    return static_cast<HTTPRequestTransfer*>(self)->seekBody(offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}
int HTTPRequestTransfer::progressCallback(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                          curl_off_t ulnow) {
    static_cast<HTTPRequestTransfer*>(self)->onProgress(dltotal, dlnow, ultotal, ulnow);
    // Zero lets the transfer go on; this callback never aborts it.
    return 0;
}

size_t HTTPRequestTransfer::onHeader(const char* data, size_t size) {
    lastActivity_ = Clock::now();
    QByteArray line = QByteArray(data, static_cast<qsizetype>(size)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response (an interim 1xx is followed by the real one): start over.
        headers_.clear();
        headersComplete_ = false;
        QList<QByteArray> parts = line.split(' ');
        // Example: "HTTP/1.1 200 OK" splits into parts with parts[1] = "200"; a status line with
        // no second part gives 0.
        status_ = parts.size() > 1 ? parts[1].toInt() : 0;
        return size;
    }
    if (headersComplete_) return size;  // trailers after a chunked body
    if (line.isEmpty()) {
        // The blank line after a 100 Continue does not end the real header block.
        if (status_ >= 100 && status_ < 200) return size;  // interim response ended
        onHeadersComplete();
        // Zero aborts the transfer in libcurl, so a download judged bad stops before its body
        // arrives.
        return pendingError_ ? 0 : size;
    }
    qsizetype colon = line.indexOf(':');
    if (colon <= 0) return size;
    QByteArray name = line.left(colon).trimmed();
    QByteArray value = line.mid(colon + 1).trimmed();
    // Repeated names are merged: "Vary: a" then "Vary: b" are kept as one "Vary: a, b" under the
    // first spelling of the name.
    for (auto& [existingName, existingValue] : headers_) {
        if (existingName.compare(name, Qt::CaseInsensitive) == 0) {
            existingValue += ", " + value;
            return size;
        }
    }
    headers_.emplace_back(name, value);
    return size;
}

// Case-insensitive; answers an empty value when the header is absent.
QByteArray HTTPRequestTransfer::headerValue(const QByteArray& name) const {
    for (const auto& [headerName, value] : headers_) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

void HTTPRequestTransfer::onHeadersComplete() {
    headersComplete_ = true;
    location_ = headerValue("Location");
    // A 308, or a redirect status without a Location, is handled as a final answer.
    redirectPending_ = (status_ == 301 || status_ == 302 || status_ == 303 || status_ == 307) && !location_.isEmpty();
    if (redirectPending_) return;  // its body is thrown away
    QByteArray encoding = headerValue("Content-Encoding").trimmed().toLower();
    // A gzip file download is stored compressed and inflated in finishSuccessfully; other
    // responses are inflated as they arrive.
    gzip_ = config_.allowCompressedResponse && (encoding == "gzip" || encoding == "x-gzip");
    if (gzip_ && !toFile()) inflater_ = std::make_unique<HTTPRequestInflater>();
    if (!toFile()) return;
    judgeDownloadResponse();
    if (!pendingError_) prepareDownloadFile();
}

void HTTPRequestTransfer::judgeDownloadResponse() {
    // Only the file itself may reach the temporary file: whatever else the server sends (an error
    // page, a range we did not ask for) would be taken for the file's first bytes by the next resume.
    bool ok = false;
    // A missing, unparsable or negative Content-Length becomes -1, meaning unknown.
    const qint64 length = headerValue("Content-Length").trimmed().toLongLong(&ok);
    announcedLength_ = ok && length >= 0 ? length : -1;
    if (status_ == 200) {
        appendToPartial_ = false;
        partialSize_ = 0;  // the whole file again: the temporary file starts over
    } else if (status_ == 206) {
        const QByteArray range = headerValue("Content-Range");
        qint64 first = 0;
        qint64 last = 0;
        // Example: holding 1000 bytes, "bytes 1000-1999/5000" with Content-Length 1000 is
        // accepted, while "bytes 0-4999/5000", or a 206 when no Range was sent, is refused.
        if (!rangeSent_ || !parseContentRange(range, &first, &last) || first != static_cast<qint64>(partialSize_) ||
            (announcedLength_ >= 0 && announcedLength_ != last - first + 1)) {
            pendingError_ = makeError(HTTPRequest::UnexpectedContentRangeErrorType,
                                      QStringLiteral("The server answered with the range '%1' where byte %2 was asked for")
                                          .arg(QString::fromLatin1(range))
                                          .arg(rangeSent_ ? partialSize_ : 0));
            return;
        }
        appendToPartial_ = true;
    } else {
        // "Range Not Satisfiable": the server holds no more than we have, so what we have is not
        // the start of its file.
        if (status_ == 416 && rangeSent_) discardTemporary_ = true;
        pendingError_ = makeError(HTTPRequest::UnexpectedStatusErrorType,
                                  QStringLiteral("The server answered with status %1").arg(status_));
        return;
    }
    // Checks the announced length before any body byte is written.
    judgeDownloadLength(false, 0);
}

bool HTTPRequestTransfer::judgeDownloadLength(bool finished, qint64 arriving) {
    // received includes the chunk about to be written, so oversized bytes are refused before they
    // reach the file.
    const qint64 received = bodyBytes_ + arriving;
    const qint64 start = appendToPartial_ ? static_cast<qint64>(partialSize_) : 0;
    // The expected size is that of the file; a gzip body on the wire is another size.
    const qint64 expected = gzip_ ? -1 : config_.expectedDownloadSize;
    // After the end with no announced length, -1 turns off the check against a promise; before the
    // end this value is not used.
    const qint64 promised = announcedLength_ >= 0 ? announcedLength_ : (finished ? -1 : 0);
    // Example: with 5000 bytes expected and 1000 on disk, an announced 4000 passes, while an
    // announced 4500 fails at once, because 1000 + 4500 > 5000.
    if ((announcedLength_ >= 0 && received > announcedLength_) || (expected >= 0 && start + received > expected) ||
        (!finished && expected >= 0 && announcedLength_ >= 0 && start + announcedLength_ > expected)) {
        // Bytes past the end of the file: we cannot tell which of them belong to it.
        discardTemporary_ = true;
        pendingError_ = makeError(HTTPRequest::OversizedDownloadErrorType,
                                  QStringLiteral("The download is larger than the %1 bytes expected")
                                      .arg(expected >= 0 ? expected : start + announcedLength_));
        return false;
    }
    if (finished && ((promised >= 0 && received < promised) || (expected >= 0 && start + received < expected))) {
        pendingError_ = makeError(HTTPRequest::IncompleteDownloadErrorType,
                                  QStringLiteral("The download ended after %1 of %2 bytes")
                                      .arg(start + received)
                                      .arg(expected >= 0 ? expected : start + promised));
        return false;
    }
    return true;
}

bool HTTPRequestTransfer::prepareDownloadFile() {
    // Opened at most once per response; resetResponse and fail() close it.
    if (downloadFd_ >= 0) return true;
    // A server that honoured the range continues the temporary file (judged by
    // judgeDownloadResponse); one that sent the whole file again makes us start it over.
    QByteArray temp = QFile::encodeName(config_.temporaryFileDownloadPath);
    // O_APPEND continues a resumed file and O_TRUNC starts it over; 0600 restricts a new file to
    // its owner.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (appendToPartial_ ? O_APPEND : O_TRUNC);
    downloadFd_ = ::open(temp.constData(), flags, 0600);
    if (downloadFd_ < 0) {
        pendingError_ = makeError(HTTPRequest::FileManagementError,
                                  QStringLiteral("Failed to create file at path '%1'").arg(config_.temporaryFileDownloadPath));
        return false;
    }
    return true;
}

void HTTPRequestTransfer::closeDownloadFile() {
    if (downloadFd_ >= 0) ::close(downloadFd_);
    downloadFd_ = -1;
}

size_t HTTPRequestTransfer::onWrite(const char* data, size_t size) {
    lastActivity_ = Clock::now();
    if (!headersComplete_) onHeadersComplete();  // a response without a header block
    if (pendingError_) return 0;
    // The body of a redirect is read and thrown away.
    if (redirectPending_) return size;
    if (toFile()) {
        if (!judgeDownloadLength(false, static_cast<qint64>(size))) return 0;
        if (!prepareDownloadFile()) return 0;
        bodyBytes_ += static_cast<qint64>(size);
        if (!writeAll(downloadFd_, data, size)) {
            pendingError_ = makeError(HTTPRequest::FileManagementError,
                                      QStringLiteral("Failed to write file at path '%1'").arg(config_.temporaryFileDownloadPath));
            return 0;
        }
        return size;
    }
    if (inflater_) {
        // The size limit applies to the inflated bytes, not to the bytes on the wire.
        int code = inflater_->inflateChunk(data, size, data_, config_.maxInflatedResponseSize);
        if (code != Z_OK) {
            pendingError_ = makeError(HTTPRequest::CompressionError,
                                      QStringLiteral("Decompression of data failed with code %1").arg(code));
            return 0;
        }
        return size;
    }
    // Without compression the limit applies to the raw body; a negative limit means none.
    if (config_.maxInflatedResponseSize >= 0 && data_.size() + static_cast<qint64>(size) > config_.maxInflatedResponseSize) {
        pendingError_ = makeError(HTTPRequest::ResponseTooLargeErrorType,
                                  QStringLiteral("The response is larger than %1 bytes").arg(config_.maxInflatedResponseSize));
        return 0;
    }
    data_.append(data, static_cast<qsizetype>(size));
    return size;
}

// Walks the body parts in order: each part is either bytes in memory or a file path, with its
// length in bodyPartSizes. A file is opened when its part is reached and closed once the part is
// used up. Example: parts of 10 and 100 bytes with a 64-byte request copy 10 bytes, open the file
// and read 54. Answering 0 tells libcurl the body has ended.
size_t HTTPRequestTransfer::onRead(char* data, size_t size) {
    size_t filled = 0;
    while (filled < size && bodyPart_ < config_.body.size()) {
        const auto& [bytes, path] = config_.body[bodyPart_];
        qint64 partSize = config_.bodyPartSizes[bodyPart_];
        qint64 left = partSize - bodyPartOffset_;
        if (left <= 0) {
            closeBodyFile();
            ++bodyPart_;
            bodyPartOffset_ = 0;
            continue;
        }
        size_t want = std::min<size_t>(size - filled, static_cast<size_t>(left));
        if (path.isEmpty()) {
            memcpy(data + filled, bytes.constData() + bodyPartOffset_, want);
        } else {
            if (bodyFd_ < 0) {
                bodyFd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
                // The seek is needed when seekBody placed the position inside a file part.
                if (bodyFd_ < 0 || ::lseek(bodyFd_, bodyPartOffset_, SEEK_SET) < 0) {
                    pendingError_ = makeError(HTTPRequest::InternalErrorWhileBuildingRequestType,
                                              QStringLiteral("Unable to create read stream"));
                    return CURL_READFUNC_ABORT;
                }
            }
            ssize_t got;
            do {
                got = ::read(bodyFd_, data + filled, want);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                // The file shrank or vanished after the length was announced.
                pendingError_ = makeError(HTTPRequest::InternalErrorWhileBuildingRequestType,
                                          QStringLiteral("Unable to create read stream"));
                return CURL_READFUNC_ABORT;
            }
            // Only the bytes actually read count, so a short read leaves the rest for the next
            // call.
            want = static_cast<size_t>(got);
        }
        filled += want;
        bodyPartOffset_ += static_cast<qint64>(want);
    }
    return filled;
}

// Example: parts of 10 and 100 bytes with offset 30 give part 1 at offset 20. Offset 110 lands
// exactly at the end and answers true, while 120 answers false.
bool HTTPRequestTransfer::seekBody(qint64 offset) {
    closeBodyFile();
    bodyPart_ = 0;
    bodyPartOffset_ = 0;
    while (bodyPart_ < config_.body.size() && offset >= config_.bodyPartSizes[bodyPart_]) {
        offset -= config_.bodyPartSizes[bodyPart_];
        ++bodyPart_;
    }
    if (bodyPart_ == config_.body.size()) return offset == 0;
    bodyPartOffset_ = offset;
    return true;
}

void HTTPRequestTransfer::closeBodyFile() {
    if (bodyFd_ >= 0) ::close(bodyFd_);
    bodyFd_ = -1;
}

void HTTPRequestTransfer::onProgress(qint64 dltotal, qint64 dlnow, qint64 ultotal, qint64 ulnow) {
    // Only a change in byte counts counts as activity, so progress calls made during a stall do
    // not hold off the time-out.
    if (dlnow != lastDlnow_ || ulnow != lastUlnow_) lastActivity_ = Clock::now();
    lastDlnow_ = dlnow;
    lastUlnow_ = ulnow;
    totalBytesSent_ = ulnow;
    if (ultotal > 0 && sendBody_) {
        postProgress(true, static_cast<float>(static_cast<double>(ulnow) / static_cast<double>(ultotal)), false);
    }
    if (headersComplete_ && !redirectPending_ && dltotal > 0) {
        double partial = static_cast<double>(partialSize_);
        // Bytes resumed from the temporary file count as done. Example: 1000 on disk, dlnow 500
        // and dltotal 4000 give 1500 / 5000 = 0.3.
        postProgress(false, static_cast<float>((partial + static_cast<double>(dlnow)) / (partial + static_cast<double>(dltotal))), false);
    }
}

// ---------------------------------------------------------------------------------------------
// Request thread: outcomes

void HTTPRequestTransfer::handleDone(CURLcode code) {
    // A transfer that was cancelled or has already failed ignores libcurl's late result.
    if (complete_) return;
    // libcurl's detailed message is preferred; otherwise the generic text for the code is used.
    QString curlText = QString::fromUtf8(curlError_[0] != '\0' ? curlError_ : curl_easy_strerror(code));
    removeEasy();
    // A problem found in a callback wins over the CURLcode, which is then just the abort that the
    // callback caused.
    if (pendingError_) {
        fail(*pendingError_);
        return;
    }
    if (code != CURLE_OK) {
        // resent_ is only ever set here, so each transfer is resent at most once.
        if (isBrokenConnection(code) && !resent_) {
            resent_ = true;
            freshConnection_ = true;
            // A failing begin() reports through fail() itself, so its answer needs no check here.
            begin(multi_, share_);
            return;
        }
        result_.underlyingErrorDescription = curlText;
        failConnection(code);
        return;
    }
    if (redirectPending_) {
        followRedirect();
        return;
    }
    if (!headersComplete_) {
        // libcurl takes an answer cut inside its header block for a finished empty one; it is a
        // broken connection like any other.
        if (!resent_) {
            resent_ = true;
            freshConnection_ = true;
            begin(multi_, share_);
            return;
        }
        result_.underlyingErrorDescription = QStringLiteral("the answer ended inside its headers");
        failConnection(CURLE_GOT_NOTHING);
        return;
    }
    finishSuccessfully();
}

void HTTPRequestTransfer::followRedirect() {
    // redirectCount_ counts every redirect of the transfer.
    if (++redirectCount_ > MaxRedirects) {
        fail(makeError(HTTPRequest::TooMuchRedirectionErrorType,
                       QStringLiteral("The request failed because it redirected too many times")));
        return;
    }
    // A relative Location is resolved against the URL that answered.
    QUrl target = currentUrl_.resolved(QUrl(QString::fromUtf8(location_)));
    if (!target.isValid() || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https"))) {
        fail(makeError(HTTPRequest::UnableToCreateRequestErrorType, QStringLiteral("Unable to create request (bad url?)")));
        return;
    }
    // A 307 keeps the method, body and headers; 301, 302 and 303 become a GET without a body.
    if (status_ != 307) {
        // Everything that described the old request goes, "Accept-Encoding" included: the new
        // request is a plain GET that says who we are and what we accept, nothing more.
        currentMethod_ = QStringLiteral("GET");
        sendBody_ = false;
        HTTPHeaderList kept;
        for (const auto& header : currentHeaders_) {
            if (header.first.compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0 ||
                header.first.compare(QLatin1String("Accept"), Qt::CaseInsensitive) == 0) {
                kept.append(header);
            }
        }
        currentHeaders_ = kept;
    }
    currentUrl_ = target;
    begin(multi_, share_);
}

void HTTPRequestTransfer::finishSuccessfully() {
    if (toFile()) {
        if (!judgeDownloadLength(true, 0) || !prepareDownloadFile()) {  // an empty body never opened the file
            fail(*pendingError_);
            return;
        }
        closeDownloadFile();
        const QString& temp = config_.temporaryFileDownloadPath;
        const QString& destination = config_.downloadDestinationPath;
        // QFile::rename does not replace an existing file, so the old destination goes first.
        if (QFileInfo::exists(destination) && !QFile::remove(destination)) {
            fail(makeError(HTTPRequest::FileManagementError,
                           QStringLiteral("Failed to move file from '%1' to '%2'").arg(temp, destination)));
            return;
        }
        if (gzip_) {
            // The inflated output is capped at the expected size; a negative expected size means
            // no cap.
            int code = HTTPRequestInflater::inflateFile(temp, destination, config_.expectedDownloadSize);
            // With a cap set, Z_MEM_ERROR means the inflated file outgrew it.
            if (code == Z_MEM_ERROR && config_.expectedDownloadSize >= 0) {
                QFile::remove(destination);
                QFile::remove(temp);
                fail(makeError(HTTPRequest::OversizedDownloadErrorType, QStringLiteral("The download is larger than the %1 bytes expected")
                                                                            .arg(config_.expectedDownloadSize)));
                return;
            }
            if (code != Z_OK) {
                QFile::remove(destination);
                // Corrupt data is no base to resume from.
                QFile::remove(temp);
                fail(makeError(HTTPRequest::CompressionError,
                               QStringLiteral("Decompression of data failed with code %1").arg(code)));
                return;
            }
            // The compressed file has served its purpose once inflated.
            QFile::remove(temp);
            const qint64 inflated = QFileInfo(destination).size();
            // The wire size of a gzip body says nothing about the file, so the exact size is only
            // checked here, after inflation.
            if (config_.expectedDownloadSize >= 0 && inflated != config_.expectedDownloadSize) {
                QFile::remove(destination);
                const bool shorter = inflated < config_.expectedDownloadSize;
                fail(makeError(shorter ? HTTPRequest::IncompleteDownloadErrorType : HTTPRequest::OversizedDownloadErrorType,
                               shorter ? QStringLiteral("The download ended after %1 of %2 bytes")
                                             .arg(inflated)
                                             .arg(config_.expectedDownloadSize)
                                       : QStringLiteral("The download is larger than the %1 bytes expected")
                                             .arg(config_.expectedDownloadSize)));
                return;
            }
        } else if (!QFile::rename(temp, destination)) {
            fail(makeError(HTTPRequest::FileManagementError,
                           QStringLiteral("Failed to move file from '%1' to '%2'").arg(temp, destination)));
            return;
        }
        postProgress(false, 1.0f, true);
    } else if (inflater_) {
        // Catches a gzip stream that was cut short even though the transfer itself ended normally.
        int code = inflater_->finish();
        if (code != Z_OK) {
            fail(makeError(HTTPRequest::CompressionError, QStringLiteral("Decompression of data failed with code %1").arg(code)));
            return;
        }
    }
    if (sendBody_) postProgress(true, 1.0f, true);
    // complete_ is set before the post, so later time-out checks, cancels and libcurl results are
    // ignored.
    complete_ = true;
    result_.responseStatusCode = status_;
    for (const auto& [name, value] : headers_) result_.responseHeaders.append({QString::fromLatin1(name), QString::fromLatin1(value)});
    result_.responseData = std::move(data_);
    result_.finalURL = currentUrl_;
    // Zero after a 200, which restarted the file from the beginning.
    result_.partialDownloadSize = partialSize_;
    postCompletion();
}

void HTTPRequestTransfer::failConnection(CURLcode code) {
    QString description = connectionFailureText();
    // SSL failures get a longer message; every other code keeps the plain connection-failure text.
    if (isSecureTransportFailure(code)) {
        description = QStringLiteral(
                          "%1: SSL problem (Possible causes may include a bad/expired/self-signed certificate, clock set "
                          "to wrong date)")
                          .arg(description);
    }
    fail(makeError(HTTPRequest::ConnectionFailureErrorType, description));
}

void HTTPRequestTransfer::fail(const Error& error) {
    // Only the first failure counts; later ones return here.
    if (complete_) return;
    complete_ = true;
    removeEasy();
    closeDownloadFile();
    // The temporary file is kept only when resume is allowed, a temporary path was given and
    // nothing marked it for discarding.
    if (toFile() && (discardTemporary_ || !(config_.allowResumeForFileDownloads && config_.temporaryPathGiven))) {
        QFile::remove(config_.temporaryFileDownloadPath);
    }
    result_.error = error;
    result_.responseStatusCode = status_;
    for (const auto& [name, value] : headers_) result_.responseHeaders.append({QString::fromLatin1(name), QString::fromLatin1(value)});
    result_.finalURL = currentUrl_;
    result_.partialDownloadSize = partialSize_;
    postCompletion();
}

void HTTPRequestTransfer::cancel() {
    if (complete_) return;
    // Set before fail() so the posted result reports a cancel; once the transfer is complete,
    // nothing changes.
    result_.cancelled = true;
    fail(makeError(HTTPRequest::RequestCancelledErrorType, QStringLiteral("The request was cancelled")));
}

// Called by the engine on every round. Example: with a 10 s time-out and a body of which 100 KB
// has been sent, 15 s of idleness are allowed; after 300 KB, which is past the 256 KiB buffer, the
// limit is 10 s.
void HTTPRequestTransfer::checkTimeout(Clock::time_point now) {
    if (complete_ || easy_ == nullptr) return;
    double allowed = timeOutSeconds.load();
    // A time-out of zero or below turns the check off.
    if (allowed <= 0) return;
    if (sendBody_ && totalBytesSent_ <= UploadBufferSize) allowed *= 1.5;
    if (std::chrono::duration<double>(now - lastActivity_).count() <= allowed) return;
    // timeoutRetries_ is never reset here, so the retries count across the whole transfer,
    // redirects included.
    if (timeoutRetries_ < config_.numberOfTimesToRetryOnTimeout) {
        ++timeoutRetries_;
        // The old handle must go before begin() replaces easy_ and opens another activity count.
        removeEasy();
        begin(multi_, share_);
        return;
    }
    fail(makeError(HTTPRequest::RequestTimedOutErrorType, QStringLiteral("The request timed out")));
}

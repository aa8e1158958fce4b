#pragma once

#include "HttpExchange.h"

#include <QCryptographicHash>

#include <cstdint>
#include <memory>
#include <string>

// A multipart/form-data body taken apart as it arrives, in pieces of any size: the one part with
// a file name goes straight to a temporary file (hashed on the way), the other parts are kept in
// memory up to a small bound. Memory stays constant whatever the size of the file. CR LF and bare
// LF line ends are both read, as in MultipartForm.
class MultipartStream {
public:
    MultipartStream(std::string boundary, std::string spoolDir, int64_t maxFileBytes);
    ~MultipartStream();
    MultipartStream(const MultipartStream&) = delete;
    MultipartStream& operator=(const MultipartStream&) = delete;

    // False once the body is malformed, too large or cannot be written; failureStatus() says
    // which (400, 413, 500).
    bool feed(const char* data, size_t size);
    // True when the closing delimiter was seen.
    bool finish();
    int failureStatus() const { return failure_; }
    // The finished form; its file, if any, is the caller's to adopt or remove.
    std::shared_ptr<UploadForm> take();

    static constexpr size_t kMaxFieldBytes = 64 * 1024;
    static constexpr size_t kMaxParts = 64;
    static constexpr size_t kMaxHeaderBytes = 16 * 1024;
    // The rest of a delimiter's line (transport padding) before its line feed.
    static constexpr size_t kMaxDelimiterLine = 256;

private:
    enum class State { Preamble, AfterDelimiter, Headers, Data, Done };
    bool fail(int status);
    bool step();
    bool startPart(std::string_view headerBlock);
    bool consume(const char* data, size_t size);
    bool endPart();

    std::string delimiter_;  // "--" + boundary
    std::string spoolDir_;
    int64_t maxFileBytes_;
    State state_ = State::Preamble;
    std::string pending_;
    size_t parts_ = 0;
    size_t fieldBytes_ = 0;
    bool inFile_ = false;
    int fd_ = -1;
    QCryptographicHash sha_{QCryptographicHash::Sha256};
    std::shared_ptr<UploadForm> form_ = std::make_shared<UploadForm>();
    std::string fieldName_;
    std::string fieldValue_;
    int failure_ = 0;
};

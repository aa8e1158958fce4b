#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One HTTP request and its answer as the route handlers see them, apart from the server that
// carries them: the handlers of the service API, the web front end and the push channel never
// touch sockets, and the transport never knows what a route means.

// A file part of a multipart upload, already written to a temporary file beside the store while
// the body arrived (so a large upload never sits in memory) and hashed on the way.
struct UploadedPart {
    std::string name;         // form field name
    std::string fileName;     // as the sender gave it
    std::string contentType;  // as the sender declared it, unchecked
    std::string tempPath;     // removed by the request when nobody adopted it
    int64_t size = 0;      // as sent, even past the limit
    bool tooLarge = false;  // past the limit: the file on disk is incomplete and must not be kept
    std::string sha256;     // lower-case hex
};

// What the body of an upload route became: the small fields in memory, at most one file on disk.
// A file still in its temporary place when the form goes (nobody adopted it) is removed.
struct UploadForm {
    UploadForm() = default;
    UploadForm(const UploadForm&) = delete;
    UploadForm& operator=(const UploadForm&) = delete;
    ~UploadForm() {
        if (file && !file->tempPath.empty()) ::unlink(file->tempPath.c_str());
    }
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<UploadedPart> file;
    std::optional<std::string> value(std::string_view name) const {
        for (const auto& [n, v] : fields)
            if (n == name) return v;
        return std::nullopt;
    }
};

struct HttpRequest {
    std::string method;  // upper case
    std::string path;    // decoded, without the query
    std::multimap<std::string, std::string> query;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;                    // routes that take a body in memory
    std::shared_ptr<UploadForm> upload;  // upload routes
    std::string remoteAddr;
    std::vector<std::string> matches;  // the route pattern's groups, [0] the whole path

    std::string header(std::string_view lowerName) const {
        for (const auto& [n, v] : headers)
            if (n == lowerName) return v;
        return {};
    }
    bool hasHeader(std::string_view lowerName) const {
        for (const auto& h : headers)
            if (h.first == lowerName) return true;
        return false;
    }
    std::string param(const std::string& name) const {
        const auto it = query.find(name);
        return it == query.end() ? std::string() : it->second;
    }
};

// Where a push stream writes. The transport implements it for one open connection; send() may be
// called from any thread and never blocks.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void send(std::string chunk) = 0;
    // Ends the stream (a newer stream of the same token replaced it, or the service stops).
    virtual void close() = 0;
};

// A response that stays open: `first` goes out right after the head, then whatever is sent to the
// sink; the transport writes a keep-alive comment after `keepAliveSeconds` of quiet. `opened` is
// called once the head is out and answers what to call when the connection ends.
struct EventStream {
    std::string first;
    int keepAliveSeconds = 15;
    std::string keepAlive = ": keep-alive\n\n";
    std::function<std::function<void()>(std::shared_ptr<EventSink>)> opened;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A region of an open file instead of `body` (the transport closes the descriptor).
    int fileFd = -1;
    int64_t fileOffset = 0;
    int64_t fileLength = 0;
    std::shared_ptr<EventStream> stream;

    void setHeader(std::string name, std::string value) {
        for (auto& h : headers) {
            if (equalsIgnoringCase(h.first, name)) {
                h.second = std::move(value);
                return;
            }
        }
        headers.emplace_back(std::move(name), std::move(value));
    }
    bool hasHeader(std::string_view name) const {
        for (const auto& h : headers)
            if (equalsIgnoringCase(h.first, name)) return true;
        return false;
    }
    std::string header(std::string_view name) const {
        for (const auto& h : headers)
            if (equalsIgnoringCase(h.first, name)) return h.second;
        return {};
    }
    void setContent(std::string content, std::string type) {
        body = std::move(content);
        setHeader("Content-Type", std::move(type));
    }
    void redirect(std::string location, int code = 302) {
        status = code;
        setHeader("Location", std::move(location));
    }

    static bool equalsIgnoringCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
            if (x != y) return false;
        }
        return true;
    }
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

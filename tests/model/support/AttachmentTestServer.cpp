/*
 * Runs an httplib server on a loopback port in its own thread, serving registered byte bodies and
 * recording every GET it receives. The handler records the request, answers 404 for unknown paths,
 * and otherwise streams the body through a content provider that rereads the File state under
 * mutex_ for each chunk. Because of that, dropAfter and holdAfter settings take effect mid-stream.
 * release() wakes held providers through released_, and finished_ counts each response that ends.
 */
#include "support/AttachmentTestServer.h"

#include <algorithm>
#include <chrono>

std::string AttachmentTestServer::Recorded::header(const std::string& name) const {
    auto it = headers.find(name);
    // An absent header gives an empty string; hasHeader tells that apart from a header sent empty.
    return it == headers.end() ? std::string() : it->second;
}

bool AttachmentTestServer::Recorded::hasHeader(const std::string& name) const { return headers.count(name) > 0; }

AttachmentTestServer::AttachmentTestServer() {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        size_t length = 0;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the lookup, so requests that get a 404 are counted too.
            requests_.push_back({req.path, req.headers});
            auto it = files_.find(req.path);
            if (it == files_.end()) {
                res.status = 404;
                res.set_content("not here", "text/plain");
                // The 404 path sets no provider, so it counts its own finish here.
                ++finished_;
                return;
            }
            length = static_cast<size_t>(it->second.body.size());
        }
        // Copied because the provider runs after this handler has returned.
        const std::string path = req.path;
        res.set_content_provider(
            length, "application/octet-stream",
            [this, path](size_t offset, size_t wanted, httplib::DataSink& sink) {
                std::unique_lock lock(mutex_);
                File& file = files_[path];
                // Where this response stops on purpose, counted from the start of the response.
                const size_t stop = std::min(file.dropAfter, file.holdAfter);
                size_t chunk = std::min<size_t>(wanted, 16384);
                // Each chunk is at most 16384 bytes and never crosses a stop point.
                if (stop != SIZE_MAX) chunk = std::min(chunk, stop);
                if (chunk > 0) {
                    const char* data = file.body.constData() + offset;
                    file.sent += chunk;
                    if (stop != SIZE_MAX) {
                        // Both counters hold the bytes left before their stop. With dropAfter 100
                        // and a chunk of 100, dropAfter reaches 0 and the next call sends nothing.
                        if (file.dropAfter != SIZE_MAX) file.dropAfter -= chunk;
                        if (file.holdAfter != SIZE_MAX) file.holdAfter -= chunk;
                    }
                    lock.unlock();
                    if (!sink.write(data, chunk)) return false;
                    return true;
                }
                if (file.dropAfter == 0) {
                    // With times 2 and bytes 100, the first drop rearms 100 and the second sets
                    // SIZE_MAX, so later responses stream fully.
                    file.dropAfter = --file.dropTimes > 0 ? file.dropBytes : SIZE_MAX;
                    return false;
                }
                // Held: wait for release, then end the connection without the rest.
                released_.wait_for(lock, std::chrono::seconds(60), [this] { return releasedFlag_; });
                return false;
            },
            [this](bool) { ++finished_; });
    });
    // One request per connection: stopping never waits for an idle keep-alive connection.
    server_.set_keep_alive_max_count(1);
    // The port is bound before the thread starts, so url() can use port_ as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

AttachmentTestServer::~AttachmentTestServer() {
    // Wakes any held provider first, so stop and join are not left waiting on it.
    release();
    server_.stop();
    thread_.join();
}

void AttachmentTestServer::addFile(const std::string& path, QByteArray body) {
    std::lock_guard lock(mutex_);
    files_[path].body = std::move(body);
}

void AttachmentTestServer::dropAfter(const std::string& path, size_t bytes, int times) {
    std::lock_guard lock(mutex_);
    File& file = files_[path];
    file.dropAfter = bytes;
    file.dropBytes = bytes;
    file.dropTimes = times;
}

void AttachmentTestServer::holdAfter(const std::string& path, size_t bytes) {
    std::lock_guard lock(mutex_);
    files_[path].holdAfter = bytes;
}

void AttachmentTestServer::release() {
    {
        std::lock_guard lock(mutex_);
        releasedFlag_ = true;
    }
    released_.notify_all();
}

QUrl AttachmentTestServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
}

std::vector<AttachmentTestServer::Recorded> AttachmentTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t AttachmentTestServer::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return std::count_if(requests_.begin(), requests_.end(), [&](const Recorded& r) { return r.path == path; });
}

size_t AttachmentTestServer::bytesSent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    return it == files_.end() ? 0 : it->second.sent;
}

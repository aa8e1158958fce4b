#include "ParceloService.h"

#include "ContentType.h"
#include "PhoneApi.h"
#include "PushChannel.h"
#include "WebApi.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

constexpr const char kPagePolicy[] =
    "default-src 'self'; img-src 'self' blob: data:; media-src 'self' blob:; object-src 'none'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

std::string percentDecode(const std::string& s) { return httplib::detail::decode_url(s, false); }

// The one byte range a request asks for, resolved against the file size. Multiple ranges are
// answered with the whole file, which a client must accept.
enum class RangeKind { None, Satisfiable, Unsatisfiable };
RangeKind parseRange(const std::string& header, int64_t size, int64_t* first, int64_t* last) {
    if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return RangeKind::None;
    const std::string spec = header.substr(6);
    const size_t dash = spec.find('-');
    if (dash == std::string::npos) return RangeKind::None;
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    const auto number = [](const std::string& t, int64_t* out) {
        if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        *out = std::stoll(t);
        return true;
    };
    int64_t x = 0, y = 0;
    if (a.empty()) {  // suffix: the last y bytes
        if (!number(b, &y)) return RangeKind::None;
        if (y == 0 || size == 0) return RangeKind::Unsatisfiable;
        *first = std::max<int64_t>(0, size - y);
        *last = size - 1;
        return RangeKind::Satisfiable;
    }
    if (!number(a, &x)) return RangeKind::None;
    if (b.empty()) {
        y = size - 1;
    } else {
        if (!number(b, &y)) return RangeKind::None;
        if (y < x) return RangeKind::None;
    }
    if (x >= size) return RangeKind::Unsatisfiable;
    *first = x;
    *last = std::min(y, size - 1);
    return RangeKind::Satisfiable;
}

// Serves a file from disk, a single byte range as 206 with Content-Range and an unsatisfiable
// one as 416. HEAD gets the same headers without the body (the server drops it).
void serveFile(const httplib::Request& constReq, httplib::Response& res, const std::string& path,
               const std::string& type, const std::string& name, bool inlineOk) {
    // The server's own range handling answers a range past the end with a broken 206; ranges are
    // ours, so it must not see them.
    const_cast<httplib::Request&>(constReq).ranges.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        res.status = 404;
        res.set_content(R"({"errno":404,"errmsg":"文件不存在"})", "application/json; charset=utf-8");
        return;
    }
    const int64_t size = st.st_size;
    const std::string servedType = inlineOk ? type : "application/octet-stream";
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "sandbox");
    res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    if (!name.empty())
        res.set_header("Content-Disposition", std::string(inlineOk ? "inline" : "attachment") +
                                                  "; filename*=UTF-8''" + ServiceContext::percentEscape(name));
    int64_t first = 0, last = size - 1;
    switch (parseRange(constReq.get_header_value("Range"), size, &first, &last)) {
    case RangeKind::Unsatisfiable:
        ::close(fd);
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.set_content("", servedType);
        return;
    case RangeKind::Satisfiable:
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        break;
    case RangeKind::None:
        first = 0;
        last = size - 1;
        break;
    }
    auto shared = std::make_shared<int>(fd);
    const int64_t base = first;
    res.set_content_provider(
        static_cast<size_t>(last - first + 1), servedType,
        [shared, base](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            while (length > 0) {
                const ssize_t n = ::pread(*shared, buffer, std::min(length, sizeof buffer),
                                          static_cast<off_t>(base + static_cast<int64_t>(offset)));
                if (n <= 0) return false;
                if (!sink.write(buffer, static_cast<size_t>(n))) return false;
                offset += static_cast<size_t>(n);
                length -= static_cast<size_t>(n);
            }
            return true;
        },
        [shared](bool) { ::close(*shared); });
}

}  // namespace

ParceloService::ParceloService(ServiceOptions options)
    : ctx_(std::make_unique<ServiceContext>(std::move(options))), server_(std::make_unique<httplib::Server>()) {
    phone_ = std::make_unique<PhoneApi>(*ctx_);
    web_ = std::make_unique<WebApi>(*ctx_);
    push_ = std::make_unique<PushChannel>(*ctx_);
}

ParceloService::~ParceloService() { stop(); }

std::string ParceloService::baseUrl() const { return "http://" + ctx_->options().host + ":" + std::to_string(port_); }

void ParceloService::installFiles() {
    server_->Get(R"(/files/([0-9a-f]{64})(/[^/]*)?)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string hash = req.matches[1];
        const auto file = ctx_->store.fileByHash(hash);
        if (!file) {
            res.status = 404;
            res.set_content(R"({"errno":404,"errmsg":"文件不存在"})", "application/json; charset=utf-8");
            return;
        }
        std::string name = req.matches[2].length() > 1 ? percentDecode(std::string(req.matches[2]).substr(1)) : "";
        // Records written before types were checked may hold anything: serve what the grammar
        // makes of it, inline only when it is on the list.
        const std::string type = ContentType::canonical(file->type).value_or("application/octet-stream");
        serveFile(req, res, ctx_->files.pathFor(hash), type, name, ContentType::servedInline(type));
    });
    server_->Get(R"(/thumbs/([0-9a-f]{64})\.jpg)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string hash = req.matches[1];
        serveFile(req, res, ctx_->files.thumbPathFor(hash), "image/jpeg", "", true);
    });
    server_->Get(R"(/s/([A-Za-z0-9]{1,32}))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto m = ctx_->store.messageByShortCode(req.matches[1]);
        if (!m || m->fileHash.empty()) {
            res.status = 404;
            res.set_content(R"({"errno":404,"errmsg":"链接不存在"})", "application/json; charset=utf-8");
            return;
        }
        res.set_redirect(ctx_->fileUrl(m->fileHash, m->fileName), 302);
    });
}

bool ParceloService::start(std::string* error) {
    if (!ctx_->open(error)) return false;
    const ServiceOptions& o = ctx_->options();
    // Every open push stream holds a worker for its whole life; leave room for ordinary requests.
    const size_t workers = static_cast<size_t>(o.maxListeners) + 16;
    server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    server_->set_payload_max_length(static_cast<size_t>(o.maxFileBytes) + 1024 * 1024);
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(100);
    // Multipart bodies are taken apart by our own parser (it also reads the bare line feeds of the
    // feedback form), so the server must hand them over raw: move the type aside before routing.
    server_->set_pre_routing_handler([](const httplib::Request& constReq, httplib::Response&) {
        auto& req = const_cast<httplib::Request&>(constReq);
        const std::string type = req.get_header_value("Content-Type");
        if (type.rfind("multipart/", 0) == 0 || type.rfind("Multipart/", 0) == 0) {
            req.headers.erase("Content-Type");
            req.headers.emplace("Content-Type", "application/octet-stream");
            req.headers.emplace("X-Parcelo-Content-Type", type);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(R"({"errno":-1,"errmsg":"服务器错误，请稍后再试!"})", "application/json; charset=utf-8");
    });
    // The pages are ours alone: no framing by another site, no sniffing a type we did not say,
    // and scripts, styles and pictures only from this origin. Files carry their own stricter
    // policy (a sandbox), which is left alone.
    server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.has_header("Content-Security-Policy"))
            res.set_header("Content-Security-Policy", kPagePolicy);
        if (!res.has_header("X-Content-Type-Options")) res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
    });
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const std::string body = "{\"errno\":" + std::to_string(res.status) + ",\"errmsg\":\"" +
                                 (res.status == 413 ? std::string("请求太大") : std::string("请求无法处理")) + "\"}";
        res.set_content(body, "application/json; charset=utf-8");
    });

    phone_->install(*server_);
    web_->install(*server_);
    push_->install(*server_);
    installFiles();
    if (!o.webDir.empty()) server_->set_mount_point("/", o.webDir);

    port_ = o.port == 0 ? server_->bind_to_any_port(o.host) : (server_->bind_to_port(o.host, o.port) ? o.port : -1);
    if (port_ <= 0) {
        *error = "cannot listen on " + o.host + ":" + std::to_string(o.port);
        return false;
    }
    ctx_->setPublicUrl(o.publicUrl.empty() ? baseUrl() : o.publicUrl);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    stopping_ = false;
    sweeper_ = std::thread([this] {
        std::unique_lock lock(sweepMutex_);
        while (!sweepCv_.wait_for(lock, std::chrono::minutes(5), [this] { return stopping_; })) {
            lock.unlock();
            ctx_->sweep();
            lock.lock();
        }
    });
    started_ = true;
    return true;
}

void ParceloService::stop() {
    if (!started_) return;
    started_ = false;
    {
        std::lock_guard lock(sweepMutex_);
        stopping_ = true;
    }
    sweepCv_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    ctx_->hub.close();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void ParceloService::wait() {
    if (thread_.joinable()) thread_.join();
}

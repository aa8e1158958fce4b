#include "ParceloService.h"

#include "ByteRange.h"
#include "ContentType.h"
#include "PhoneApi.h"
#include "PushChannel.h"
#include "WebApi.h"

#include "HttpRouter.h"
#include "HttpServer.h"

#include <QMimeDatabase>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

// Scripts come only from this origin; the one thing beyond that is compiling WebAssembly, which
// libsodium for the browser is (it seals what the page sends), never eval of text.
constexpr const char kPagePolicy[] =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' blob: data:; "
    "media-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Serves a file from disk, a single byte range as 206 with Content-Range and an unsatisfiable
// one as 416. HEAD gets the same headers without the body (the transport drops it).
void serveFile(const HttpRequest& req, HttpResponse& res, const std::string& path, const std::string& type,
               const std::string& name, bool inlineOk) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        res.status = 404;
        res.setContent(R"({"errno":404,"errmsg":"文件不存在"})", "application/json; charset=utf-8");
        return;
    }
    const int64_t size = st.st_size;
    const std::string servedType = inlineOk ? type : "application/octet-stream";
    res.setHeader("Content-Type", servedType);
    res.setHeader("Accept-Ranges", "bytes");
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("Content-Security-Policy", "sandbox");
    res.setHeader("Cache-Control", "public, max-age=31536000, immutable");
    if (!name.empty())
        res.setHeader("Content-Disposition", std::string(inlineOk ? "inline" : "attachment") +
                                                 "; filename*=UTF-8''" + ServiceContext::percentEscape(name));
    int64_t first = 0, last = size - 1;
    switch (parseRange(req.header("range"), size, &first, &last)) {
    case RangeKind::Unsatisfiable:
        ::close(fd);
        res.status = 416;
        res.setHeader("Content-Range", "bytes */" + std::to_string(size));
        return;
    case RangeKind::Satisfiable:
        res.status = 206;
        res.setHeader("Content-Range",
                      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        break;
    case RangeKind::None:
        first = 0;
        last = size - 1;
        break;
    }
    res.fileFd = fd;
    res.fileOffset = first;
    res.fileLength = last - first + 1;
}

// The web front end's pages: files of one flat folder, named by letters, digits, '.', '-', '_'.
void servePage(const std::string& webDir, const HttpRequest& req, HttpResponse& res) {
    std::string name = req.path == "/" ? std::string("index.html") : req.path.substr(1);
    bool ok = !name.empty() && name[0] != '.' && name.size() <= 100;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
            ok = false;
    if (!ok || webDir.empty()) {
        res.status = 404;
        res.setContent(R"({"errno":404,"errmsg":"请求的内容不存在"})", "application/json; charset=utf-8");
        return;
    }
    std::string type = QMimeDatabase()
                           .mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension)
                           .name()
                           .toStdString();
    if (type.rfind("text/", 0) == 0 || type == "application/javascript") type += "; charset=utf-8";
    serveFile(req, res, webDir + "/" + name, type, "", true);
    // Pages change with the service; they are not cached for a year like the files are.
    res.setHeader("Cache-Control", "no-cache");
    res.headers.erase(std::remove_if(res.headers.begin(), res.headers.end(),
                                     [](const auto& h) { return h.first == "Content-Security-Policy"; }),
                      res.headers.end());
}

}  // namespace

ParceloService::ParceloService(ServiceOptions options)
    : ctx_(std::make_unique<ServiceContext>(std::move(options))), router_(std::make_unique<HttpRouter>()) {
    phone_ = std::make_unique<PhoneApi>(*ctx_);
    web_ = std::make_unique<WebApi>(*ctx_);
    push_ = std::make_unique<PushChannel>(*ctx_);
}

ParceloService::~ParceloService() { stop(); }

std::string ParceloService::baseUrl() const {
    const ServiceOptions& o = ctx_->options();
    return (o.tlsCertFile.empty() ? "http://" : "https://") + o.host + ":" + std::to_string(port_);
}

void ParceloService::installFiles() {
    router_->get(R"(/files/([0-9a-f]{64})(/[^/]*)?)", [this](const HttpRequest& req, HttpResponse& res) {
        const std::string& hash = req.matches[1];
        const auto file = ctx_->store.fileByHash(hash);
        if (!file) {
            res.status = 404;
            res.setContent(R"({"errno":404,"errmsg":"文件不存在"})", "application/json; charset=utf-8");
            return;
        }
        const std::string name = req.matches[2].size() > 1 ? req.matches[2].substr(1) : std::string();
        // Records written before types were checked may hold anything: serve what the grammar
        // makes of it, inline only when it is on the list.
        const std::string type = ContentType::canonical(file->type).value_or("application/octet-stream");
        serveFile(req, res, ctx_->files.pathFor(hash), type, name, ContentType::servedInline(type));
    });
    router_->get(R"(/thumbs/([0-9a-f]{64})\.jpg)", [this](const HttpRequest& req, HttpResponse& res) {
        serveFile(req, res, ctx_->files.thumbPathFor(req.matches[1]), "image/jpeg", "", true);
    });
    router_->get(R"(/s/([A-Za-z0-9]{1,32}))", [this](const HttpRequest& req, HttpResponse& res) {
        const auto m = ctx_->store.messageByShortCode(req.matches[1]);
        if (!m || m->fileHash.empty()) {
            res.status = 404;
            res.setContent(R"({"errno":404,"errmsg":"链接不存在"})", "application/json; charset=utf-8");
            return;
        }
        res.redirect(ctx_->fileUrl(m->fileHash, m->fileName), 302);
    });
}

bool ParceloService::start(std::string* error) {
    if (!ctx_->open(error)) return false;
    const ServiceOptions& o = ctx_->options();
    router_->setSpoolDir(ctx_->files.spoolDir());
    router_->setMaxFileBytes(o.maxFileBytes);
    // The pages are ours alone: no framing by another site, no sniffing a type we did not say,
    // and scripts, styles and pictures only from this origin. Files carry their own stricter
    // policy (a sandbox), which is left alone.
    router_->setDefaultHeaders({{"Content-Security-Policy", kPagePolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"}});
    phone_->install(*router_);
    web_->install(*router_);
    push_->install(*router_);
    installFiles();
    router_->setFallback([webDir = o.webDir](const HttpRequest& req, HttpResponse& res) { servePage(webDir, req, res); });

    HttpServer::Limits limits;
    limits.ioThreads = o.ioThreads;
    limits.workerThreads = o.workerThreads;
    limits.headDeadlineSeconds = o.headDeadlineSeconds;
    limits.bodyIdleSeconds = o.bodyIdleSeconds;
    limits.maxConnectionsPerAddress = o.connectionsPerAddress;
    limits.trustedProxies = o.trustedProxies;
    server_ = std::make_unique<HttpServer>(*router_, limits);
    if (!o.tlsCertFile.empty() && !server_->useTls(o.tlsCertFile, o.tlsKeyFile, error)) return false;
    if (!server_->listen(o.host, o.port, error)) return false;
    port_ = server_->port();
    ctx_->setPublicUrl(o.publicUrl.empty() ? baseUrl() : o.publicUrl);
    server_->start();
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

double ParceloService::longestKeepAliveTickMs() const { return server_ ? server_->longestKeepAliveTickMs() : 0; }
double ParceloService::longestKeepAliveTickCpuMs() const { return server_ ? server_->longestKeepAliveTickCpuMs() : 0; }

void ParceloService::stop() {
    if (!started_) return;
    started_ = false;
    {
        std::lock_guard lock(sweepMutex_);
        stopping_ = true;
    }
    sweepCv_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    // Push streams end first, so the transport has nothing left that waits.
    ctx_->hub.close();
    server_->stop();
}

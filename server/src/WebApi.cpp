#include "WebApi.h"

#include "ContentType.h"
#include "lib/json/JsonReader.h"
#include "lib/seal/SealBase64.h"
#include "lib/seal/SealEnvelope.h"
#include "lib/seal/SealKeyPair.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

namespace {

void sendJson(HttpResponse& res, const std::string& json, int status = 200) {
    res.status = status;
    res.setHeader("Cache-Control", "no-store");
    res.setContent(json, "application/json; charset=utf-8");
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// The front end's JSON requests are small; anything larger is not from the page.
constexpr size_t kMaxJsonBody = 64 * 1024;
// What the upload form may add around its file.
constexpr size_t kFormSlack = 1024 * 1024;

std::string text(const JsonValue& v) { return v.isString() ? std::string(v.stringView()) : std::string(); }

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// What a page waiting on its receipts hears: the hub calls it when the phone took messages of a
// number it waits on, it reads the states again and passes on an event only when they changed,
// and it ends the stream once nothing is pending. It is subscribed before the page's first
// states are read, so no delivery falls between the two; what it has to say before the stream
// is open waits for the stream. The states are read on the thread that reported the delivery,
// never on a connection's thread.
class DeliveryWatch : public EventSink {
public:
    using States = std::function<std::string(bool* pending)>;
    explicit DeliveryWatch(States states) : states_(std::move(states)) {}

    // The states the page gets first; answers them and whether any receipt is pending.
    std::string begin(bool* pending) {
        std::lock_guard lock(mutex_);
        last_ = states_(pending);
        finished_ = !*pending;
        return last_;
    }
    void attach(std::shared_ptr<EventSink> sink) {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        for (auto& chunk : waiting_) sink_->send(std::move(chunk));
        waiting_.clear();
        if (closed_) sink_->close();
    }
    void send(std::string) override {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        bool pending = false;
        std::string now = states_(&pending);
        if (now != last_) deliver("data: " + now + "\n\n");
        last_ = std::move(now);
        if (!pending) {
            finished_ = true;
            end();
        }
    }
    void close() override {
        std::lock_guard lock(mutex_);
        finished_ = true;
        end();
    }

private:
    void deliver(std::string chunk) {
        if (sink_)
            sink_->send(std::move(chunk));
        else
            waiting_.push_back(std::move(chunk));
    }
    void end() {
        closed_ = true;
        if (sink_) sink_->close();
    }

    States states_;
    std::mutex mutex_;
    std::string last_;
    std::shared_ptr<EventSink> sink_;
    std::vector<std::string> waiting_;
    bool finished_ = false;
    bool closed_ = false;
};

// Holds a watch's place in the hub for as long as its response lives, whether or not the
// stream ever opened.
class Subscription {
public:
    Subscription(PushHub& hub, std::vector<std::string> topics, std::shared_ptr<DeliveryWatch> watch)
        : hub_(hub), topics_(std::move(topics)), watch_(std::move(watch)) {}
    ~Subscription() { hub_.unsubscribe(topics_, watch_); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    bool open() { return hub_.subscribe(topics_, watch_); }
    DeliveryWatch& watch() { return *watch_; }

private:
    PushHub& hub_;
    std::vector<std::string> topics_;
    std::shared_ptr<DeliveryWatch> watch_;
};

}  // namespace

void WebApi::install(HttpRouter& router) {
    // The page's JSON requests are small: anything larger is refused before it is read.
    const auto refusal = [this](int status, HttpResponse& res) {
        fail(res, {kErrBadRequest, status, status == 413 ? "请求太大" : "请求格式错误"});
    };
    // Every page asks for it, and the options do not change while the service runs: written once.
    JsonWriter config;
    config.beginObject()
        .member("errno", int64_t(0))
        .member("maxFileSize", ctx_.options().maxFileBytes)
        .member("maxContentChars", int64_t(ctx_.options().maxContentChars))
        .member("tooLargeText", tooLargeText())
        .member("retentionDays", int64_t(ctx_.options().retentionDays))
        .member("maxResumableSize", ctx_.options().maxResumableBytes)
        .member("resumableTooLargeText", resumable_.tooLargeText())
        .member("chunkSize", ResumableUpload::kChunkBytes)
        .endObject();
    router.get("/api/config", [text = config.text()](const HttpRequest&, HttpResponse& res) { sendJson(res, text); },
               HttpRouter::Run::Inline);
    router.post("/api/check", HttpRouter::Body::InMemory, kMaxJsonBody, [this](const HttpRequest& req, HttpResponse& res) {
        Failure f;
        JsonReader reader;
        JsonValue body;
        if (!jsonRequest(req, reader, &body, &f)) return fail(res, f);
        const auto device = recipient(text(body["to"]), text(body["password"]), req.remoteAddr, &f);
        if (!device) return fail(res, f);
        JsonWriter json;
        json.beginObject().member("errno", int64_t(0)).member("needPassword", !device->permit.empty());
        // Only now that the number (and its password) passed: the key is what the page seals to.
        if (!device->pubkey.empty()) json.member("pubkey", device->pubkey);
        json.endObject();
        sendJson(res, json.text());
    }, refusal);
    router.post(
        "/api/upload", HttpRouter::Body::Upload, static_cast<size_t>(ctx_.options().maxFileBytes) + kFormSlack,
        [this](const HttpRequest& req, HttpResponse& res) { handleUpload(req, res); },
        [this](int status, HttpResponse& res) {
            if (status == 413) return fail(res, {kErrFileTooLarge, 413, tooLargeText()});
            if (status == 500) return fail(res, {-1, 500, "服务器保存文件失败，请稍后再试"});
            fail(res, {kErrBadRequest, status, "上传的表单不完整，请重试"});
        });
    // A sealed text of the longest allowed length, every character four bytes of UTF-8, with an
    // envelope beside it, must fit.
    const size_t sendLimit = std::max(kMaxJsonBody, maxSealedContentChars() + SealEnvelope::kMaxBase64Chars + 4096);
    router.post("/api/send", HttpRouter::Body::InMemory, sendLimit,
                [this](const HttpRequest& req, HttpResponse& res) { handleSend(req, res); }, refusal);
    router.get("/api/status", [this](const HttpRequest& req, HttpResponse& res) { handleStatus(req, res); });
    router.post("/api/photos", HttpRouter::Body::InMemory, kMaxJsonBody,
                [this](const HttpRequest& req, HttpResponse& res) { handlePhotos(req, res); }, refusal);
    router.get("/api/status/events", [this](const HttpRequest& req, HttpResponse& res) { handleStatusEvents(req, res); });
    router.post("/api/resumable", HttpRouter::Body::InMemory, kMaxJsonBody,
                [this](const HttpRequest& req, HttpResponse& res) { handleResumableStart(req, res); }, refusal);
    const std::string upload = R"(/api/resumable/([0-9a-f]{32}))";
    router.get(upload, [this](const HttpRequest& req, HttpResponse& res) {
        const ResumableUpload::Answer a = resumable_.status(req.matches[1]);
        sendJson(res, a.json, a.status);
    });
    // A chunk is read whole before its digest is checked: one chunk at most, anything larger is
    // refused before it is read.
    router.put(upload, HttpRouter::Body::InMemory, static_cast<size_t>(ResumableUpload::kChunkBytes),
               [this](const HttpRequest& req, HttpResponse& res) { handleResumableChunk(req, res); },
               [this](int status, HttpResponse& res) {
                   fail(res, {kErrBadRequest, status, status == 413 ? "上传的数据块大小不对" : "请求格式错误"});
               });
}

void WebApi::handleResumableStart(const HttpRequest& req, HttpResponse& res) {
    Failure f;
    JsonReader reader;
    JsonValue body;
    if (!jsonRequest(req, reader, &body, &f)) return fail(res, f);
    if (!body["size"].isNumber()) return fail(res, {kErrBadRequest, 400, "请求格式错误"});
    const auto device = recipient(text(body["to"]), text(body["password"]), req.remoteAddr, &f);
    if (!device) return fail(res, f);
    if (!ctx_.uploadLimiter.allow(req.remoteAddr, ctx_.now()))
        return fail(res, {kErrTooOften, 429, "上传太频繁，请稍后再试"});
    const ResumableUpload::Answer a =
        resumable_.start(device->toid, text(body["name"]), body["size"].toInt64(), text(body["type"]), req.remoteAddr);
    sendJson(res, a.json, a.status);
}

void WebApi::handleResumableChunk(const HttpRequest& req, HttpResponse& res) {
    if (!sameOrigin(req)) return fail(res, {kErrBadRequest, 403, "请从本站页面发送"});
    const std::string offset = req.param("offset");
    const bool number = !offset.empty() && offset.size() <= 18 && offset.find_first_not_of("0123456789") == std::string::npos;
    const ResumableUpload::Answer a =
        resumable_.chunk(req.matches[1], number ? std::stoll(offset) : -1, req.header("x-chunk-sha256"), req.body);
    sendJson(res, a.json, a.status);
}

size_t WebApi::maxSealedContentBytes() const {
    return static_cast<size_t>(std::max(ctx_.options().maxContentChars, 0)) * 4 + SealKeyPair::kSealBytes;
}

size_t WebApi::maxSealedContentChars() const { return SealBase64::encodedLength(maxSealedContentBytes()); }

std::string WebApi::tooLargeText() const {
    const int64_t mb = ctx_.options().maxFileBytes / (1024 * 1024);
    if (mb >= 1) return "文件太大，最大 " + std::to_string(mb) + " MB";
    return "文件太大，最大 " + std::to_string(ctx_.options().maxFileBytes / 1024) + " KB";
}

void WebApi::fail(HttpResponse& res, const Failure& f) {
    JsonWriter json;
    json.beginObject().member("errno", int64_t(f.code)).member("errmsg", f.message).endObject();
    sendJson(res, json.text(), f.status);
}

std::optional<ServiceStore::Device> WebApi::recipient(const std::string& number, const std::string& password,
                                                      const std::string& remote, Failure* failure) {
    const std::string n = trimmed(number);
    if (n.empty()) {
        *failure = {kErrUnknownNumber, 400, "请输入快递号"};
        return std::nullopt;
    }
    // Counted per address and per number before anything is looked up, so a guesser who waits
    // out a back-off has learnt nothing in the meantime, and spreading guesses over many
    // addresses still meets the number's own count.
    const std::string addressKey = "addr:" + remote, numberKey = "number:" + lowerAscii(n);
    const int64_t now = ctx_.now();
    if (const int64_t wait = ctx_.guessGuard.waitFor({addressKey, numberKey}, now); wait > 0) {
        *failure = {kErrTooOften, 429, "尝试次数太多，请 " + std::to_string(wait) + " 秒后再试"};
        return std::nullopt;
    }
    auto device = ctx_.store.deviceByNumber(n);
    // One answer for a number that does not exist and a password that does not open it: which
    // numbers exist is nobody's business.
    if (!device || (!device->permit.empty() && !ctx_.sameSecret(password, device->permit))) {
        ctx_.guessGuard.fail({addressKey, numberKey}, now);
        *failure = {kErrWrongPassword, 403, kWrongNumberOrPassword};
        return std::nullopt;
    }
    return device;
}

bool WebApi::jsonRequest(const HttpRequest& req, JsonReader& reader, JsonValue* body, Failure* failure) {
    if (!sameOrigin(req)) {
        *failure = {kErrBadRequest, 403, "请从本站页面发送"};
        return false;
    }
    // A cross-site form may post text/plain without asking first; only a script of our own page
    // can send application/json.
    if (ContentType::canonical(req.header("content-type")).value_or("") != "application/json") {
        *failure = {kErrBadRequest, 415, "请求格式错误"};
        return false;
    }
    *body = reader.objectWithData(std::string_view(req.body));
    if (!body->isObject()) {
        *failure = {kErrBadRequest, 400, "请求格式错误"};
        return false;
    }
    return true;
}

bool WebApi::sameOrigin(const HttpRequest& req) const {
    // Browsers name the page that made a request in Origin (and, for newer ones, say whether it
    // was another site in Sec-Fetch-Site). Tools without either are not a browser another site
    // could drive, so they pass.
    const std::string site = req.header("sec-fetch-site");
    if (site == "cross-site" || site == "same-site") return false;
    if (!req.hasHeader("origin")) return true;
    const std::string origin = lowerAscii(req.header("origin"));
    std::string ours = lowerAscii(ctx_.publicUrl());
    if (const size_t path = ours.find('/', ours.find("//") + 2); path != std::string::npos) ours.resize(path);
    return origin == ours || origin == "http://" + lowerAscii(req.header("host")) ||
           origin == "https://" + lowerAscii(req.header("host"));
}

void WebApi::handleUpload(const HttpRequest& req, HttpResponse& res) {
    if (!sameOrigin(req)) return fail(res, {kErrBadRequest, 403, "请从本站页面发送"});
    if (!req.upload) return fail(res, {kErrBadRequest, 400, "上传的表单不完整，请重试"});
    UploadForm& form = *req.upload;
    Failure f;
    const auto device = recipient(form.value("to").value_or(""), form.value("password").value_or(""), req.remoteAddr, &f);
    if (!device) return fail(res, f);
    if (!form.file || form.file->name != "file") return fail(res, {kErrBadRequest, 400, "请选择文件"});
    UploadedPart& part = *form.file;
    if (part.size == 0) return fail(res, {kErrFileTooLarge, 400, "文件是空的"});
    if (part.tooLarge) return fail(res, {kErrFileTooLarge, 413, tooLargeText()});
    if (!ctx_.uploadLimiter.allow(req.remoteAddr, ctx_.now()))
        return fail(res, {kErrTooOften, 429, "上传太频繁，请稍后再试"});
    std::string name = ServiceContext::cleanFileName(part.fileName);
    if (name.empty()) name = "file";

    ServiceStore::File file;
    switch (ctx_.storeUpload(part, name, req.remoteAddr, &file)) {
    case ServiceContext::UploadResult::Ok: break;
    case ServiceContext::UploadResult::OverQuota:
        return fail(res, {kErrTooOften, 429, "今天从这里上传的文件已到上限，请明天再试"});
    case ServiceContext::UploadResult::Failed: return fail(res, {-1, 500, "服务器保存文件失败，请稍后再试"});
    }

    JsonWriter json;
    json.beginObject().member("errno", int64_t(0)).key("file").beginObject();
    json.member("hash", file.hash).member("name", name).member("size", file.size).member("type", file.type);
    json.member("thumb", file.hasThumb ? ctx_.thumbUrl(file.hash) : std::string());
    json.endObject().endObject();
    sendJson(res, json.text());
}

void WebApi::handleSend(const HttpRequest& req, HttpResponse& res) {
    Failure f;
    JsonReader reader;
    JsonValue body;
    if (!jsonRequest(req, reader, &body, &f)) return fail(res, f);
    // Every attempt counts against the limit, the ones with a wrong password first of all.
    if (!ctx_.webLimiter.allow(req.remoteAddr, ctx_.now()))
        return fail(res, {kErrTooOften, 429, "发送太频繁，请稍后再试"});
    const auto device = recipient(text(body["to"]), text(body["password"]), req.remoteAddr, &f);
    if (!device) return fail(res, f);

    ServiceStore::Message m;
    m.toid = device->toid;
    m.content = text(body["content"]);
    m.signature = ServiceContext::truncateUtf8(trimmed(text(body["signature"])), 30);
    const JsonValue sealed = body["sealed"];
    if (sealed.isValid() && !sealed.isBool()) return fail(res, {kErrBadRequest, 400, "请求格式错误"});
    m.sealed = sealed.isBool() && sealed.boolean();
    const std::string tooLong = "文字太长，最多 " + std::to_string(ctx_.options().maxContentChars) + " 字";
    if (m.sealed) {
        // Ciphertext as it came: base64 of at least a seal's overhead, and no longer than the
        // longest allowed text sealed.
        if (m.content.size() > maxSealedContentChars()) return fail(res, {kErrEmptyMessage, 400, tooLong});
        if (!m.content.empty()) {
            const auto bytes = SealBase64::decode(m.content);
            if (!bytes || bytes->size() < SealKeyPair::kSealBytes)
                return fail(res, {kErrBadRequest, 400, "加密的文字格式不对"});
            if (static_cast<size_t>(bytes->size()) > maxSealedContentBytes())
                return fail(res, {kErrEmptyMessage, 400, tooLong});
        }
    } else if (ServiceContext::utf8Length(m.content) > static_cast<size_t>(ctx_.options().maxContentChars)) {
        return fail(res, {kErrEmptyMessage, 400, tooLong});
    }
    const JsonValue file = body["file"];
    if (file.isObject()) {
        const std::string hash = text(file["hash"]);
        const auto stored = FileStore::isValidHash(hash) ? ctx_.store.fileByHash(hash) : std::nullopt;
        if (!stored) return fail(res, {kErrUnknownFile, 400, "文件不存在，请重新上传"});
        m.fileHash = hash;
        m.fileSize = stored->size;
        // A sealed message's file is sealed too, and a plain one's is not: one message never
        // mixes the two.
        if (m.sealed != file.contains("envelope") || (!m.sealed && file.contains("thumb")))
            return fail(res, {kErrBadRequest, 400, "加密的文件格式不对"});
        if (m.sealed) {
            m.envelope = text(file["envelope"]);
            const auto envelope = m.envelope.size() <= static_cast<size_t>(SealEnvelope::kMaxBase64Chars)
                                      ? SealBase64::decode(m.envelope)
                                      : std::nullopt;
            if (!envelope || envelope->size() <= SealKeyPair::kSealBytes)
                return fail(res, {kErrBadRequest, 400, "加密的文件格式不对"});
            if (file.contains("thumb")) {
                m.thumbHash = text(file["thumb"]);
                if (!FileStore::isValidHash(m.thumbHash) || !ctx_.store.fileByHash(m.thumbHash))
                    return fail(res, {kErrUnknownFile, 400, "文件不存在，请重新上传"});
            }
            // Name and type are inside the envelope; the service knows only that there is a file.
            m.fileName = "sealed";
            m.fileType = "application/octet-stream";
        } else {
            m.fileName = ServiceContext::cleanFileName(text(file["name"]));
            if (m.fileName.empty()) m.fileName = "file";
            m.fileType = stored->type;
        }
    }
    if (trimmed(m.content).empty() && m.fileHash.empty())
        return fail(res, {kErrEmptyMessage, 400, "请输入文字或选择文件"});

    m.createdAt = m.updatedAt = ctx_.now();
    if (!ctx_.store.insertMessage(m)) return fail(res, {-1, 500, "服务器保存消息失败，请稍后再试"});
    ctx_.notifyPhone(m);

    JsonWriter json;
    json.beginObject()
        .member("errno", int64_t(0))
        .member("msgid", m.id)
        .member("receipt", m.receipt)
        .member("createtime", m.createdAt)
        .endObject();
    sendJson(res, json.text());
}

void WebApi::handleStatus(const HttpRequest& req, HttpResponse& res) {
    bool pending = false;
    std::vector<std::string> toids;
    sendJson(res, statesJson(req.param("receipts"), &pending, &toids));
}

void WebApi::handleStatusEvents(const HttpRequest& req, HttpResponse& res) {
    const std::string receipts = req.param("receipts");
    bool pending = false;
    std::vector<std::string> toids;
    std::string first = statesJson(receipts, &pending, &toids);
    res.setHeader("Cache-Control", "no-store");
    std::shared_ptr<Subscription> subscription;
    if (pending) {
        std::vector<std::string> topics;
        for (const auto& toid : toids) topics.push_back(ServiceContext::deliveryTopic(toid));
        auto watch = std::make_shared<DeliveryWatch>([this, receipts](bool* stillPending) {
            std::vector<std::string> unused;
            return statesJson(receipts, stillPending, &unused);
        });
        subscription = std::make_shared<Subscription>(ctx_.hub, std::move(topics), watch);
        if (subscription->open())
            first = watch->begin(&pending);
        else
            subscription.reset();
    }
    if (!subscription || !pending) {
        // Nothing to wait for (or no room): the states once, and the page stops listening.
        res.setContent("retry: 60000\ndata: " + first + "\n\n", "text/event-stream");
        return;
    }
    auto stream = std::make_shared<EventStream>();
    stream->first = "retry: 3000\ndata: " + first + "\n\n";
    stream->keepAliveSeconds = ctx_.options().keepAliveSeconds;
    stream->opened = [subscription](std::shared_ptr<EventSink> sink) -> std::function<void()> {
        subscription->watch().attach(std::move(sink));
        return {};
    };
    res.setHeader("Content-Type", "text/event-stream");
    res.setHeader("X-Accel-Buffering", "no");
    res.stream = std::move(stream);
}

std::string WebApi::statesJson(const std::string& list, bool* pending, std::vector<std::string>* toids) {
    *pending = false;
    JsonWriter json;
    json.beginObject().member("errno", int64_t(0)).key("states").beginObject();
    size_t pos = 0;
    int count = 0;
    while (pos < list.size() && count < 200) {
        const size_t comma = list.find(',', pos);
        const std::string receipt = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? list.size() : comma + 1;
        if (receipt.size() != 32) continue;
        ++count;
        const auto m = ctx_.store.messageByReceipt(receipt);
        json.member(receipt, !m ? "unknown" : (m->deletedAt ? "delivered" : "pending"));
        if (m && !m->deletedAt) {
            *pending = true;
            if (toids->size() < 10 && std::find(toids->begin(), toids->end(), m->toid) == toids->end()) toids->push_back(m->toid);
        }
    }
    json.endObject().endObject();
    return json.text();
}

void WebApi::handlePhotos(const HttpRequest& req, HttpResponse& res) {
    Failure f;
    JsonReader reader;
    JsonValue body;
    if (!jsonRequest(req, reader, &body, &f)) return fail(res, f);
    // The photos open with the send password when one is set; without one the number alone
    // opens them, which the photos page tells its reader.
    const auto device = recipient(text(body["to"]), text(body["password"]), req.remoteAddr, &f);
    if (!device) return fail(res, f);
    JsonWriter json;
    json.beginObject().member("errno", int64_t(0)).key("photos").beginArray();
    for (const auto& m : ctx_.store.phoneMessages(device->toid, 500)) {
        if (m.fileHash.empty()) continue;
        json.beginObject();
        json.member("msgid", m.id).member("createtime", m.createdAt).member("filename", m.fileName);
        json.member("filesize", m.fileSize).member("filetype", m.fileType);
        json.member("fileurl", ctx_.fileUrl(m.fileHash, m.fileName));
        json.member("filethumb", ctx_.thumbUrlFor(m));
        json.endObject();
    }
    json.endArray().endObject();
    sendJson(res, json.text());
}

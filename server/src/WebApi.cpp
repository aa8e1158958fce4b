#include "WebApi.h"

#include "MultipartForm.h"
#include "lib/json/JsonReader.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

void sendJson(httplib::Response& res, const std::string& json, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json, "application/json; charset=utf-8");
}

bool constantTimeEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// The front end's JSON requests are small; anything larger is not from the page.
constexpr size_t kMaxJsonBody = 64 * 1024;

std::string text(const JsonValue& v) { return v.isString() ? std::string(v.stringView()) : std::string(); }

std::string cleanName(const std::string& name) { return ServiceContext::cleanFileName(name); }

}  // namespace

void WebApi::install(httplib::Server& server) {
    server.Get("/api/config", [this](const httplib::Request&, httplib::Response& res) {
        JsonWriter json;
        json.beginObject()
            .member("errno", int64_t(0))
            .member("maxFileSize", ctx_.options().maxFileBytes)
            .member("maxContentChars", int64_t(ctx_.options().maxContentChars))
            .member("tooLargeText", tooLargeText())
            .member("maxResumableSize", ctx_.options().maxResumableBytes)
            .member("resumableTooLargeText", resumable_.tooLargeText())
            .member("chunkSize", ResumableUpload::kChunkBytes)
            .endObject();
        sendJson(res, json.text());
    });
    server.Post("/api/check", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() > kMaxJsonBody) return fail(res, {kErrBadRequest, 413, "请求太大"});
        JsonReader reader;
        const JsonValue body = reader.objectWithData(std::string_view(req.body));
        if (!body.isObject()) return fail(res, {kErrBadRequest, 400, "请求格式错误"});
        Failure f;
        const auto device = recipient(text(body["to"]), text(body["password"]), &f);
        if (!device) return fail(res, f);
        JsonWriter json;
        json.beginObject().member("errno", int64_t(0)).member("needPassword", !device->permit.empty()).endObject();
        sendJson(res, json.text());
    });
    server.Post("/api/upload", [this](const httplib::Request& req, httplib::Response& res) { handleUpload(req, res); });
    server.Post("/api/send", [this](const httplib::Request& req, httplib::Response& res) { handleSend(req, res); });
    server.Get("/api/status", [this](const httplib::Request& req, httplib::Response& res) { handleStatus(req, res); });
    server.Post("/api/photos", [this](const httplib::Request& req, httplib::Response& res) { handlePhotos(req, res); });
    server.Get("/api/status/events", [this](const httplib::Request& req, httplib::Response& res) { handleStatusEvents(req, res); });
    server.Post("/api/resumable", [this](const httplib::Request& req, httplib::Response& res) { handleResumableStart(req, res); });
    const auto answer = [](httplib::Response& res, const ResumableUpload::Answer& a) { sendJson(res, a.json, a.status); };
    server.Get(R"(/api/resumable/([0-9a-f]{32}))", [this, answer](const httplib::Request& req, httplib::Response& res) {
        answer(res, resumable_.status(req.matches[1]));
    });
    server.Put(R"(/api/resumable/([0-9a-f]{32}))", [this, answer](const httplib::Request& req, httplib::Response& res) {
        const std::string offset = req.get_param_value("offset");
        const bool number = !offset.empty() && offset.size() <= 18 && offset.find_first_not_of("0123456789") == std::string::npos;
        answer(res, resumable_.chunk(req.matches[1], number ? std::stoll(offset) : -1, req.get_header_value("X-Chunk-SHA256"), req.body));
    });
}

void WebApi::handleResumableStart(const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() > kMaxJsonBody) return fail(res, {kErrBadRequest, 413, "请求太大"});
    JsonReader reader;
    const JsonValue body = reader.objectWithData(std::string_view(req.body));
    if (!body.isObject() || !body["size"].isNumber()) return fail(res, {kErrBadRequest, 400, "请求格式错误"});
    Failure f;
    const auto device = recipient(text(body["to"]), text(body["password"]), &f);
    if (!device) return fail(res, f);
    if (!ctx_.uploadLimiter.allow(req.remote_addr, ctx_.now())) return fail(res, {kErrTooOften, 429, "上传太频繁，请稍后再试"});
    const ResumableUpload::Answer a = resumable_.start(device->toid, text(body["name"]), body["size"].toInt64(), text(body["type"]));
    sendJson(res, a.json, a.status);
}

std::string WebApi::tooLargeText() const {
    const int64_t mb = ctx_.options().maxFileBytes / (1024 * 1024);
    if (mb >= 1) return "文件太大，最大 " + std::to_string(mb) + " MB";
    return "文件太大，最大 " + std::to_string(ctx_.options().maxFileBytes / 1024) + " KB";
}

void WebApi::fail(httplib::Response& res, const Failure& f) {
    JsonWriter json;
    json.beginObject().member("errno", int64_t(f.code)).member("errmsg", f.message).endObject();
    sendJson(res, json.text(), f.status);
}

std::optional<ServiceStore::Device> WebApi::recipient(const std::string& number, const std::string& password,
                                                      Failure* failure) {
    const std::string n = trimmed(number);
    if (n.empty()) {
        *failure = {kErrUnknownNumber, 400, "请输入快递号"};
        return std::nullopt;
    }
    auto device = ctx_.store.deviceByNumber(n);
    if (!device) {
        *failure = {kErrUnknownNumber, 404, "快递号不存在，请检查后重试"};
        return std::nullopt;
    }
    if (!device->permit.empty()) {
        if (password.empty()) {
            *failure = {kErrWrongPassword, 403, "这个快递号设置了发送密码，请输入发送密码"};
            return std::nullopt;
        }
        if (!constantTimeEqual(password, device->permit)) {
            *failure = {kErrWrongPassword, 403, "发送密码错误"};
            return std::nullopt;
        }
    }
    return device;
}

void WebApi::handleUpload(const httplib::Request& req, httplib::Response& res) {
    const auto form = MultipartForm::parse(req.body, req.get_header_value("X-Parcelo-Content-Type"));
    if (!form) return fail(res, {kErrBadRequest, 400, "上传的表单不完整，请重试"});
    Failure f;
    const auto device = recipient(form->value("to").value_or(""), form->value("password").value_or(""), &f);
    if (!device) return fail(res, f);
    const MultipartForm::Part* part = form->find("file");
    if (!part || !part->hasFileName) return fail(res, {kErrBadRequest, 400, "请选择文件"});
    if (part->data.empty()) return fail(res, {kErrFileTooLarge, 400, "文件是空的"});
    if (static_cast<int64_t>(part->data.size()) > ctx_.options().maxFileBytes)
        return fail(res, {kErrFileTooLarge, 413, tooLargeText()});
    if (!ctx_.uploadLimiter.allow(req.remote_addr, ctx_.now()))
        return fail(res, {kErrTooOften, 429, "上传太频繁，请稍后再试"});
    std::string name = cleanName(part->fileName);
    if (name.empty()) name = "file";

    const auto hash = ctx_.files.save(part->data);
    if (!hash) return fail(res, {-1, 500, "服务器保存文件失败，请稍后再试"});
    ServiceStore::File file;
    file.hash = *hash;
    file.size = static_cast<int64_t>(part->data.size());
    file.type = ServiceContext::fileTypeFor(name, part->contentType);
    file.hasThumb = ctx_.files.makeThumbnail(*hash);
    ctx_.store.upsertFile(file);

    JsonWriter json;
    json.beginObject().member("errno", int64_t(0)).key("file").beginObject();
    json.member("hash", *hash).member("name", name).member("size", file.size).member("type", file.type);
    json.member("thumb", file.hasThumb ? ctx_.thumbUrl(*hash) : std::string());
    json.endObject().endObject();
    sendJson(res, json.text());
}

void WebApi::handleSend(const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() > kMaxJsonBody) return fail(res, {kErrBadRequest, 413, "请求太大"});
    JsonReader reader;
    const JsonValue body = reader.objectWithData(std::string_view(req.body));
    if (!body.isObject()) return fail(res, {kErrBadRequest, 400, "请求格式错误"});
    Failure f;
    const auto device = recipient(text(body["to"]), text(body["password"]), &f);
    if (!device) return fail(res, f);

    ServiceStore::Message m;
    m.toid = device->toid;
    m.content = text(body["content"]);
    m.signature = ServiceContext::truncateUtf8(trimmed(text(body["signature"])), 30);
    if (ServiceContext::utf8Length(m.content) > static_cast<size_t>(ctx_.options().maxContentChars))
        return fail(res, {kErrEmptyMessage, 400,
                          "文字太长，最多 " + std::to_string(ctx_.options().maxContentChars) + " 字"});
    const JsonValue file = body["file"];
    if (file.isObject()) {
        const std::string hash = text(file["hash"]);
        const auto stored = FileStore::isValidHash(hash) ? ctx_.store.fileByHash(hash) : std::nullopt;
        if (!stored) return fail(res, {kErrUnknownFile, 400, "文件不存在，请重新上传"});
        m.fileHash = hash;
        m.fileName = cleanName(text(file["name"]));
        if (m.fileName.empty()) m.fileName = "file";
        m.fileType = stored->type;
        m.fileSize = stored->size;
    }
    if (trimmed(m.content).empty() && m.fileHash.empty())
        return fail(res, {kErrEmptyMessage, 400, "请输入文字或选择文件"});
    if (!ctx_.webLimiter.allow(req.remote_addr, ctx_.now()))
        return fail(res, {kErrTooOften, 429, "发送太频繁，请稍后再试"});

    m.createdAt = m.updatedAt = ctx_.now();
    ctx_.store.insertMessage(m);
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

void WebApi::handleStatus(const httplib::Request& req, httplib::Response& res) {
    bool pending = false;
    std::vector<std::string> toids;
    sendJson(res, statesJson(req.get_param_value("receipts"), &pending, &toids));
}

void WebApi::handleStatusEvents(const httplib::Request& req, httplib::Response& res) {
    const std::string receipts = req.get_param_value("receipts");
    bool pending = false;
    std::vector<std::string> toids;
    auto last = std::make_shared<std::string>(statesJson(receipts, &pending, &toids));
    std::vector<std::string> topics;
    for (const auto& toid : toids) topics.push_back(ServiceContext::deliveryTopic(toid));
    auto listener = pending ? ctx_.hub.subscribe(topics) : nullptr;
    res.set_header("Cache-Control", "no-store");
    if (!listener) {
        // Nothing to wait for (or no room): the states once, and the page stops listening.
        res.set_content("retry: 60000\ndata: " + *last + "\n\n", "text/event-stream");
        return;
    }
    auto started = std::make_shared<bool>(false);
    const auto keepAlive = std::chrono::seconds(ctx_.options().keepAliveSeconds);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, receipts, listener, last, started, keepAlive](size_t, httplib::DataSink& sink) {
            std::string chunk;
            bool stillPending = true;
            std::vector<std::string> unused;
            if (!*started) {
                *started = true;
                chunk = "retry: 3000\ndata: " + *last + "\n\n";
            } else {
                const std::string event = listener->next(keepAlive);
                if (listener->closed()) return false;
                std::string now = event.empty() ? *last : statesJson(receipts, &stillPending, &unused);
                chunk = now == *last ? std::string(": keep-alive\n\n") : "data: " + now + "\n\n";
                *last = std::move(now);
            }
            if (!sink.write(chunk.data(), chunk.size())) return false;
            if (!stillPending) sink.done();
            return true;
        },
        [this, topics, listener](bool) { ctx_.hub.unsubscribe(topics, listener); });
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

void WebApi::handlePhotos(const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() > kMaxJsonBody) return fail(res, {kErrBadRequest, 413, "请求太大"});
    JsonReader reader;
    const JsonValue body = reader.objectWithData(std::string_view(req.body));
    if (!body.isObject()) return fail(res, {kErrBadRequest, 400, "请求格式错误"});
    Failure f;
    const auto device = recipient(text(body["to"]), text(body["password"]), &f);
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

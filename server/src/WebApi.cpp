#include "WebApi.h"

#include "ContentType.h"
#include "MultipartForm.h"
#include "lib/json/JsonReader.h"


namespace {

void sendJson(httplib::Response& res, const std::string& json, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json, "application/json; charset=utf-8");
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

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

void WebApi::install(httplib::Server& server) {
    server.Get("/api/config", [this](const httplib::Request&, httplib::Response& res) {
        JsonWriter json;
        json.beginObject()
            .member("errno", int64_t(0))
            .member("maxFileSize", ctx_.options().maxFileBytes)
            .member("maxContentChars", int64_t(ctx_.options().maxContentChars))
            .member("tooLargeText", tooLargeText())
            .member("retentionDays", int64_t(ctx_.options().retentionDays))
            .endObject();
        sendJson(res, json.text());
    });
    server.Post("/api/check", [this](const httplib::Request& req, httplib::Response& res) {
        Failure f;
        JsonReader reader;
        JsonValue body;
        if (!jsonRequest(req, reader, &body, &f)) return fail(res, f);
        const auto device = recipient(text(body["to"]), text(body["password"]), req.remote_addr, &f);
        if (!device) return fail(res, f);
        JsonWriter json;
        json.beginObject().member("errno", int64_t(0)).member("needPassword", !device->permit.empty()).endObject();
        sendJson(res, json.text());
    });
    server.Post("/api/upload", [this](const httplib::Request& req, httplib::Response& res) { handleUpload(req, res); });
    server.Post("/api/send", [this](const httplib::Request& req, httplib::Response& res) { handleSend(req, res); });
    server.Get("/api/status", [this](const httplib::Request& req, httplib::Response& res) { handleStatus(req, res); });
    server.Post("/api/photos", [this](const httplib::Request& req, httplib::Response& res) { handlePhotos(req, res); });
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

bool WebApi::jsonRequest(const httplib::Request& req, JsonReader& reader, JsonValue* body, Failure* failure) {
    if (!sameOrigin(req)) {
        *failure = {kErrBadRequest, 403, "请从本站页面发送"};
        return false;
    }
    // A cross-site form may post text/plain without asking first; only a script of our own page
    // can send application/json.
    if (ContentType::canonical(req.get_header_value("Content-Type")).value_or("") != "application/json") {
        *failure = {kErrBadRequest, 415, "请求格式错误"};
        return false;
    }
    if (req.body.size() > kMaxJsonBody) {
        *failure = {kErrBadRequest, 413, "请求太大"};
        return false;
    }
    *body = reader.objectWithData(std::string_view(req.body));
    if (!body->isObject()) {
        *failure = {kErrBadRequest, 400, "请求格式错误"};
        return false;
    }
    return true;
}

bool WebApi::sameOrigin(const httplib::Request& req) const {
    // Browsers name the page that made a request in Origin (and, for newer ones, say whether it
    // was another site in Sec-Fetch-Site). Tools without either are not a browser another site
    // could drive, so they pass.
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    if (site == "cross-site" || site == "same-site") return false;
    if (!req.has_header("Origin")) return true;
    const std::string origin = lowerAscii(req.get_header_value("Origin"));
    std::string ours = lowerAscii(ctx_.publicUrl());
    if (const size_t path = ours.find('/', ours.find("//") + 2); path != std::string::npos) ours.resize(path);
    return origin == ours || origin == "http://" + lowerAscii(req.get_header_value("Host")) ||
           origin == "https://" + lowerAscii(req.get_header_value("Host"));
}

void WebApi::handleUpload(const httplib::Request& req, httplib::Response& res) {
    if (!sameOrigin(req)) return fail(res, {kErrBadRequest, 403, "请从本站页面发送"});
    const auto form = MultipartForm::parse(req.body, req.get_header_value("X-Parcelo-Content-Type"));
    if (!form) return fail(res, {kErrBadRequest, 400, "上传的表单不完整，请重试"});
    Failure f;
    const auto device =
        recipient(form->value("to").value_or(""), form->value("password").value_or(""), req.remote_addr, &f);
    if (!device) return fail(res, f);
    const MultipartForm::Part* part = form->find("file");
    if (!part || !part->hasFileName) return fail(res, {kErrBadRequest, 400, "请选择文件"});
    if (part->data.empty()) return fail(res, {kErrFileTooLarge, 400, "文件是空的"});
    if (static_cast<int64_t>(part->data.size()) > ctx_.options().maxFileBytes)
        return fail(res, {kErrFileTooLarge, 413, tooLargeText()});
    if (!ctx_.uploadLimiter.allow(req.remote_addr, ctx_.now()))
        return fail(res, {kErrTooOften, 429, "上传太频繁，请稍后再试"});
    std::string name = ServiceContext::cleanFileName(part->fileName);
    if (name.empty()) name = "file";

    ServiceStore::File file;
    switch (ctx_.storeUpload(part->data, part->contentType, name, req.remote_addr, &file)) {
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

void WebApi::handleSend(const httplib::Request& req, httplib::Response& res) {
    Failure f;
    JsonReader reader;
    JsonValue body;
    if (!jsonRequest(req, reader, &body, &f)) return fail(res, f);
    // Every attempt counts against the limit, the ones with a wrong password first of all.
    if (!ctx_.webLimiter.allow(req.remote_addr, ctx_.now()))
        return fail(res, {kErrTooOften, 429, "发送太频繁，请稍后再试"});
    const auto device = recipient(text(body["to"]), text(body["password"]), req.remote_addr, &f);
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
        m.fileName = ServiceContext::cleanFileName(text(file["name"]));
        if (m.fileName.empty()) m.fileName = "file";
        m.fileType = stored->type;
        m.fileSize = stored->size;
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

void WebApi::handleStatus(const httplib::Request& req, httplib::Response& res) {
    const std::string list = req.get_param_value("receipts");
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
    }
    json.endObject().endObject();
    sendJson(res, json.text());
}

void WebApi::handlePhotos(const httplib::Request& req, httplib::Response& res) {
    Failure f;
    JsonReader reader;
    JsonValue body;
    if (!jsonRequest(req, reader, &body, &f)) return fail(res, f);
    // The photos open with the send password when one is set; without one the number alone
    // opens them, which the photos page tells its reader.
    const auto device = recipient(text(body["to"]), text(body["password"]), req.remote_addr, &f);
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

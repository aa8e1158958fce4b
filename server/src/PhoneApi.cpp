#include "PhoneApi.h"

#include "MultipartForm.h"
#include "lib/des/DES_Base64.h"
#include "protocol/ParameterSet.h"
#include "protocol/RequestGenerator.h"
#include "protocol/Tools.h"

#include <QString>

#include <charconv>
#include <cstdlib>

namespace {

constexpr const char kFeedbackSalt[] = "529rodirozoduredo";

const char* errorText(int code) {
    switch (code) {
    case -1: return "请求太频繁，请稍后再试";
    case 0: return "成功";
    case 1: return "非法参数";
    case 2: return "非法消息内容";
    case 3: return "非法设备ID";
    case 4: return "非法设备类型";
    case 5: return "非法文件HASH";
    case 6: return "非法文件名称";
    case 7: return "非法文件大小";
    case 9: return "非法文件类型";
    case 10: return "非法文件URL";
    case 11: return "非法消息ID";
    case 12: return "请使用4-16位的英文字符或数字";
    case 15: return "非法快递号";
    case 16: return "非法PUSH-TOKEN";
    case 17: return "请使用6-30位的英文字符或数字";
    case 18: return "非法授权开启值";
    case 101: return "非法设备";
    case 102: return "个性快递号不支持8位纯数字";
    case 104: return "token已存在";
    case 105: return "哎呀，这个快递号被人占了!";
    case 106: return "授权码不匹配";
    case 109: return "个性快递号每天只能修改一次!";
    case 1001: return "网络异常，请重试!";
    default: return "服务器错误，请稍后再试!";
    }
}

std::string failure(int code) {
    JsonWriter json;
    json.beginObject().member("errno", int64_t(code)).member("errmsg", errorText(code)).endObject();
    return json.text();
}

// {"errno":0,"errmsg":"成功","data":<data>}
std::string success(const std::string& dataJson) {
    JsonWriter json;
    json.beginObject().member("errno", int64_t(0)).member("errmsg", "成功").key("data").raw(dataJson).endObject();
    return json.text();
}

bool allOf(const std::string& s, bool (*pred)(char)) {
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

std::optional<int64_t> parseInt(const std::string& s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string get(const std::map<std::string, std::string>& p, const char* name) {
    auto it = p.find(name);
    return it == p.end() ? std::string() : it->second;
}

bool constantTimeEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<std::string> decryptField(const std::string& field) {
    auto plain = RequestGenerator::decryptField(QString::fromStdString(field));
    if (!plain) return std::nullopt;
    return plain->toStdString();
}

// A file name from the network, made safe to show and to put into an address: no path, no
// control characters, bounded length.
std::string cleanFileName(const std::string& name) { return ServiceContext::cleanFileName(name); }

std::string mimeTypeFor(const std::string& declared, const std::string& name) { return ServiceContext::fileTypeFor(name, declared); }

void sendEnciphered(httplib::Response& res, const std::string& plainJson, int status) {
    const auto body = DES_Base64::encipher(QByteArrayView(plainJson.data(), static_cast<qsizetype>(plainJson.size())),
                                           QByteArrayView(RequestGenerator::kEnvelopeKey));
    res.status = status;
    res.set_content(std::string(body->constData(), static_cast<size_t>(body->size())), "application/octet-stream");
}

}  // namespace

std::string PhoneApi::signatureOf(const std::map<std::string, std::string>& params) {
    ParameterSet set;
    for (const auto& [name, value] : params)
        if (name != "_sign") set[QString::fromStdString(name)] = QString::fromStdString(value);
    const QString query = RequestGenerator::genSignedStringForDovi(set, QString::fromLatin1(RequestGenerator::kSigningKey));
    const qsizetype at = query.lastIndexOf(QLatin1String("_sign="));
    return query.mid(at + 6).toStdString();
}

void PhoneApi::install(httplib::Server& server) {
    server.Get("/intf.php", [this](const httplib::Request& req, httplib::Response& res) {
        int status = 200;
        std::multimap<std::string, std::string> query(req.params.begin(), req.params.end());
        const std::string reply = handleIntf(query, req.remote_addr, &status);
        sendEnciphered(res, reply, status);
    });
    server.Post("/msg/upload", [this](const httplib::Request& req, httplib::Response& res) { handleUpload(req, res); });
    server.Post("/care/upload", [this](const httplib::Request& req, httplib::Response& res) { handleFeedback(req, res); });
}

std::string PhoneApi::handleIntf(const std::multimap<std::string, std::string>& query, const std::string& remote,
                                 int* status) {
    *status = 200;
    Params p;
    for (const auto& [name, value] : query) {
        if (!p.emplace(name, value).second) return failure(1);
    }
    const std::string sign = get(p, "_sign");
    if (sign.size() != 32 || !constantTimeEqual(sign, signatureOf(p))) return failure(1);

    const std::string method = get(p, "method");
    const std::string devid = get(p, "devid");
    const int64_t now = ctx_.now();
    if (!ctx_.deviceLimiter.allow(devid.empty() ? "addr:" + remote : "dev:" + devid, now)) {
        *status = 429;
        return failure(-1);
    }
    if (method == "Main.getServerTimestamp") {
        JsonWriter data;
        data.value(now);
        return success(data.text());
    }

    // Every other method carries the common parameters and our clock as the phone sees it.
    const auto t = parseInt(get(p, "_t"));
    if (!t || std::llabs(*t - now) > ctx_.options().maxClockSkewSeconds) return failure(1001);
    if (devid.size() != 32 || !allOf(devid, isHex)) return failure(3);
    const std::string devtype = get(p, "devtype");
    if (devtype.empty() || devtype.size() > 2 || !allOf(devtype, isDigit)) return failure(4);

    if (method == "Main.regDevice") return regDevice(p, remote, status);

    const auto device = ctx_.store.deviceByDevid(devid);
    if (!device) return failure(101);
    if (method != "Main.getNewMsg" && method != "Main.delMultiMsg" && method != "Main.updateTokey" &&
        method != "Main.updatePermit" && method != "Main.updatePushtoken" && method != "Main.getDevice" &&
        method != "Main.sendMsg")
        return failure(1);
    // The number in the request must be this device's own.
    if (get(p, "toid") != device->toid) return failure(15);

    if (method == "Main.getNewMsg") return getNewMsg(p, *device);
    if (method == "Main.delMultiMsg") return delMultiMsg(p, *device);
    if (method == "Main.updateTokey") return updateTokey(p, *device);
    if (method == "Main.updatePermit") return updatePermit(p, *device);
    if (method == "Main.updatePushtoken") return updatePushtoken(p, *device);
    if (method == "Main.getDevice") return getDevice(*device);
    return sendMsg(p, *device);
}

std::string PhoneApi::regDevice(const Params& p, const std::string& remote, int* status) {
    // Every new identifier is a new device: without a limit per address one client could fill
    // the table with made-up identifiers.
    if (!ctx_.store.deviceByDevid(get(p, "devid")) && !ctx_.registrationLimiter.allow(remote, ctx_.now())) {
        *status = 429;
        return failure(-1);
    }
    const auto device = ctx_.store.registerDevice(get(p, "devid"), ctx_.now());
    JsonWriter data;
    data.beginObject().member("toid", device.toid).member("tokey", device.tokey).endObject();
    return success(data.text());
}

std::string PhoneApi::getNewMsg(const Params& p, const ServiceStore::Device& device) {
    int64_t after = 0;
    if (p.count("lastmsgid")) {
        const auto v = parseInt(get(p, "lastmsgid"));
        if (!v || *v < 0) return failure(11);
        after = *v;
    }
    JsonWriter data;
    data.beginArray();
    for (const auto& m : ctx_.store.newMessagesFor(device.toid, after, kMaxMessagesPerPull)) ctx_.writeMessageRecord(data, m);
    data.endArray();
    return success(data.text());
}

std::string PhoneApi::delMultiMsg(const Params& p, const ServiceStore::Device& device) {
    const std::string list = get(p, "msgidlist");
    std::vector<int64_t> ids;
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t comma = list.find(',', pos);
        const std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const auto id = parseInt(item);
        if (!id || *id <= 0) return failure(11);
        ids.push_back(*id);
        if (ids.size() > kMaxIdsPerDelete) return failure(11);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    const int deleted = ctx_.store.deleteMessages(device.toid, ids, ctx_.now());
    if (deleted > 0) ctx_.notifyDelivered(device.toid);
    JsonWriter data;
    data.beginObject().member("count", int64_t(deleted)).endObject();
    return success(data.text());
}

std::string PhoneApi::updateTokey(const Params& p, const ServiceStore::Device& device) {
    const std::string tokey = get(p, "tokey");
    if (tokey.size() < 4 || tokey.size() > 16 || !allOf(tokey, isAlnum)) return failure(12);
    if (tokey.size() == 8 && allOf(tokey, isDigit)) return failure(102);
    if (tokey == device.tokey) {
        JsonWriter data;
        data.beginObject().member("tokey", tokey).endObject();
        return success(data.text());
    }
    if (ctx_.store.tokeyTaken(tokey, device.devid)) return failure(105);
    const int64_t now = ctx_.now();
    if (device.tokeyChangedAt != 0 && now - device.tokeyChangedAt < ctx_.options().tokeyChangeIntervalSeconds)
        return failure(109);
    ctx_.store.setTokey(device.devid, tokey, now);
    JsonWriter data;
    data.beginObject().member("tokey", tokey).endObject();
    return success(data.text());
}

std::string PhoneApi::updatePermit(const Params& p, const ServiceStore::Device& device) {
    const std::string need = get(p, "needpermit");
    if (need != "0" && need != "1") return failure(18);
    std::string permit;
    if (need == "1") {
        const auto plain = decryptField(get(p, "permitcode"));
        // A send password is 6 to 30 ASCII letters or digits, as the phone's own hint says.
        if (!plain || plain->size() < 6 || plain->size() > 30 || !allOf(*plain, isAlnum)) return failure(17);
        permit = *plain;
    }
    ctx_.store.setPermit(device.devid, permit);
    JsonWriter data;
    data.beginObject().member("needpermit", need).endObject();
    return success(data.text());
}

std::string PhoneApi::updatePushtoken(const Params& p, const ServiceStore::Device& device) {
    const std::string token = get(p, "token");
    if (!token.empty()) {
        if (token.size() != 64 || !allOf(token, isLowerHex) || !ctx_.store.pushTokenExists(token)) return failure(16);
        const auto holder = ctx_.store.deviceByPushToken(token);
        if (holder && holder->devid != device.devid) return failure(104);
    }
    ctx_.store.setPushToken(device.devid, token);
    return success("{}");
}

std::string PhoneApi::getDevice(const ServiceStore::Device& device) {
    JsonWriter data;
    data.beginObject()
        .member("toid", device.toid)
        .member("tokey", device.tokey)
        .member("permitcode", device.permit)
        .member("needpermit", device.permit.empty() ? "0" : "1")
        .endObject();
    return success(data.text());
}

std::string PhoneApi::sendMsg(const Params& p, const ServiceStore::Device& device) {
    if (get(p, "fromid") != device.toid) return failure(15);
    // The phone proves it knows the send password by its MD5; with no password set there is
    // nothing to prove.
    if (!device.permit.empty()) {
        const std::string expected = Tools::MD5Encode(QString::fromStdString(device.permit)).toStdString();
        if (!constantTimeEqual(get(p, "permitcode"), expected)) return failure(106);
    }
    ServiceStore::Message m;
    m.toid = device.toid;
    m.fromPhone = true;
    m.title = "手机上传";
    m.content = get(p, "content");
    if (ServiceContext::utf8Length(m.content) > static_cast<size_t>(ctx_.options().maxContentChars)) return failure(2);
    const std::string hasAttach = get(p, "hasattach");
    if (hasAttach == "1") {
        const std::string hash = get(p, "filehash");
        const auto file = FileStore::isValidHash(hash) ? ctx_.store.fileByHash(hash) : std::nullopt;
        if (!file) return failure(5);
        const auto url = decryptField(get(p, "fileurl"));
        if (!url || url->empty()) return failure(10);
        const auto name = decryptField(get(p, "filename"));
        if (!name) return failure(6);
        const std::string cleanName = cleanFileName(*name);
        if (cleanName.empty()) return failure(6);
        const auto size = parseInt(get(p, "filesize"));
        if (!size || *size < 0) return failure(7);
        const std::string type = get(p, "filetype");
        if (type.empty() || type.size() > 100) return failure(9);
        m.fileHash = hash;
        m.fileName = cleanName;
        m.fileType = type;
        // What we hold is the truth about the file; the phone's figure only has to be a number.
        m.fileSize = file->size;
    } else if (hasAttach != "0" && !hasAttach.empty()) {
        return failure(1);
    } else if (m.content.empty()) {
        return failure(2);
    }
    m.createdAt = m.updatedAt = ctx_.now();
    ctx_.store.insertMessage(m);

    JsonWriter data;
    data.beginObject();
    data.member("msgid", std::to_string(m.id));
    data.member("createtime", std::to_string(m.createdAt));
    data.member("fileurl", m.fileHash.empty() ? std::string() : ctx_.fileUrl(m.fileHash, m.fileName));
    data.member("fileshorturl", m.fileHash.empty() ? std::string() : ctx_.shortUrl(m.shortCode));
    data.member("filethumb", ctx_.thumbUrlFor(m));
    data.endObject();
    return success(data.text());
}

void PhoneApi::handleUpload(const httplib::Request& req, httplib::Response& res) {
    const auto reply = [&](int code, int status) { sendEnciphered(res, failure(code), status); };
    if (!ctx_.uploadLimiter.allow(req.remote_addr, ctx_.now())) return reply(-1, 429);
    const auto form = MultipartForm::parse(req.body, req.get_header_value("X-Parcelo-Content-Type"));
    if (!form) return reply(1, 400);
    const MultipartForm::Part* attach = form->find("attach");
    if (!attach || !attach->hasFileName) return reply(1, 400);
    if (attach->data.empty() || static_cast<int64_t>(attach->data.size()) > ctx_.options().maxFileBytes)
        return reply(7, 413);
    std::string name = cleanFileName(form->value("Filename").value_or(attach->fileName));
    if (name.empty()) name = cleanFileName(attach->fileName);
    if (name.empty()) return reply(6, 400);

    const auto hash = ctx_.files.save(attach->data);
    if (!hash) return reply(-1, 500);
    ServiceStore::File file;
    file.hash = *hash;
    file.size = static_cast<int64_t>(attach->data.size());
    file.type = mimeTypeFor(attach->contentType, name);
    file.hasThumb = ctx_.files.makeThumbnail(*hash);
    ctx_.store.upsertFile(file);

    JsonWriter data;
    data.beginObject()
        .member("filehash", *hash)
        .member("fileurl", ctx_.fileUrl(*hash, name))
        .member("filethumb", file.hasThumb ? ctx_.thumbUrl(*hash) : std::string())
        .member("filesize", std::to_string(file.size))
        .endObject();
    sendEnciphered(res, success(data.text()), 200);
}

void PhoneApi::handleFeedback(const httplib::Request& req, httplib::Response& res) {
    const auto reply = [&](int code, const char* message, int status) {
        JsonWriter json;
        json.beginObject().member("errno", int64_t(code));
        if (code != 0) json.member("errmsg", message);
        json.endObject();
        res.status = status;
        res.set_content(json.text(), "application/json; charset=utf-8");
    };
    const auto form = MultipartForm::parse(req.body, req.get_header_value("X-Parcelo-Content-Type"));
    if (!form) return reply(1, "表单格式错误", 400);
    const std::string content = form->value("content").value_or("");
    const std::string project = form->value("project").value_or("");
    const std::string verify = form->value("verify").value_or("");
    if (content.empty() || project.empty()) return reply(1, "缺少反馈内容", 400);
    if (ServiceContext::utf8Length(content) > static_cast<size_t>(ctx_.options().maxContentChars))
        return reply(2, "反馈内容太长", 400);
    const std::string expected = Tools::MD5Encode(QString::fromStdString(project + content + kFeedbackSalt)).toStdString();
    if (!constantTimeEqual(verify, expected)) return reply(3, "校验失败", 403);
    if (!ctx_.feedbackLimiter.allow(req.remote_addr, ctx_.now())) return reply(4, "操作太过频繁，请稍后再试", 429);

    ServiceStore::Feedback f;
    f.remote = req.remote_addr;
    f.content = content;
    f.project = project;
    f.sys = ServiceContext::truncateUtf8(form->value("sys").value_or(""), 200);
    f.ver = ServiceContext::truncateUtf8(form->value("ver").value_or(""), 200);
    f.tag = ServiceContext::truncateUtf8(form->value("tag").value_or(""), 200);
    f.contact = ServiceContext::truncateUtf8(form->value("contact").value_or(""), 200);
    f.umsg = ServiceContext::truncateUtf8(form->value("umsg").value_or(""), 2000);
    f.createdAt = ctx_.now();
    ctx_.store.insertFeedback(f);
    reply(0, "", 200);
}

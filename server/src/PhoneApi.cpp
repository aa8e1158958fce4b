/*
 * Serves the phone's three routes: a signed GET query API whose JSON replies are enciphered, a
 * streamed file upload, and a multipart feedback form. handleIntf turns the query into a map,
 * checks the signature, rate limits, the address guard, the clock, the device identifier and its
 * number, then hands off to one handler per method. Each handler checks its own parameters against
 * the store in ctx_ and answers through success() or failure(), which build the errno/errmsg JSON
 * that sendEnciphered wraps. The limiters, guard, options and store are all shared through ctx_.
 */
#include "PhoneApi.h"

#include "ContentType.h"
#include "MultipartForm.h"
#include "lib/des/DES_Base64.h"
#include "lib/seal/SealBase64.h"
#include "lib/seal/SealKeyPair.h"
#include "protocol/ErrorCode.h"
#include "protocol/ParameterSet.h"
#include "protocol/RequestGenerator.h"
#include "protocol/Tools.h"

#include <QString>

#include <charconv>
#include <cstdlib>

namespace {

// Appended after project and content before hashing in handleFeedback; a sender's verify field
// matches only if it hashed with the same value in the same place.
constexpr const char kFeedbackSalt[] = "529rodirozoduredo";

// The phone's own table of texts, shared through the protocol library: the two cannot drift apart.
std::string errorText(int code) {
    Error error;
    error.domain = kServerErrorDomain;
    error.code = code;
    return ErrorCode::serverErrorMsg(error).toStdString();
}

// Builds {"errno":<code>,"errmsg":<text>}, the reply for every refusal in the query API and on the
// upload route.
std::string failure(int code) {
    JsonWriter json;
    json.beginObject().member("errno", int64_t(code)).member("errmsg", errorText(code)).endObject();
    return json.text();
}

// {"errno":0,"errmsg":"成功","data":<data>}
std::string success(const std::string& dataJson) {
    JsonWriter json;
    // raw() inserts dataJson as it is, so callers must pass text that is already JSON; the
    // handlers pass JsonWriter output or "{}".
    json.beginObject().member("errno", int64_t(0)).member("errmsg", "成功").key("data").raw(dataJson).endObject();
    return json.text();
}

// An empty string passes, so callers check the length first, as the devid, devtype and tokey
// checks do.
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
    // Trailing text fails the ptr check ("12a" stops at 'a'), and a leading '+' or space fails
    // from_chars. A 19-digit value past the int64 maximum is reported out of range. "-5" parses to
    // -5, which callers refuse where they need a non-negative value.
    if (s.empty() || s.size() > 19) return std::nullopt;
    int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Absent and empty parameters both come back as "", so callers cannot tell them apart through
// get(); getNewMsg uses count() where the difference matters.
std::string get(const std::map<std::string, std::string>& p, const char* name) {
    auto it = p.find(name);
    return it == p.end() ? std::string() : it->second;
}

std::optional<std::string> decryptField(const std::string& field) {
    auto plain = RequestGenerator::decryptField(QString::fromStdString(field));
    if (!plain) return std::nullopt;
    return plain->toStdString();
}

// The whole reply, errors included, is enciphered with the envelope key and sent as octet-stream
// with the given HTTP status.
void sendEnciphered(HttpResponse& res, const std::string& plainJson, int status) {
    const auto body = DES_Base64::encipher(QByteArrayView(plainJson.data(), static_cast<qsizetype>(plainJson.size())),
                                           QByteArrayView(RequestGenerator::kEnvelopeKey));
    res.status = status;
    res.setContent(std::string(body->constData(), static_cast<size_t>(body->size())), "application/octet-stream");
}

}  // namespace

// Every parameter but _sign goes into the set. The signing routine returns a query string ending
// in _sign=<value>, and the text after the last "_sign=" (six characters) is the signature the
// request should carry.
std::string PhoneApi::signatureOf(const std::map<std::string, std::string>& params) {
    ParameterSet set;
    for (const auto& [name, value] : params)
        if (name != "_sign") set[QString::fromStdString(name)] = QString::fromStdString(value);
    const QString query = RequestGenerator::genSignedStringForDovi(set, QString::fromLatin1(RequestGenerator::kSigningKey));
    const qsizetype at = query.lastIndexOf(QLatin1String("_sign="));
    return query.mid(at + 6).toStdString();
}

void PhoneApi::install(HttpRouter& router) {
    router.get("/intf.php", [this](const HttpRequest& req, HttpResponse& res) {
        int status = 200;
        const std::string reply = handleIntf(req.query, req.remoteAddr, &status);
        sendEnciphered(res, reply, status);
    });
    // The file streams to disk; past its limit the rest of the body is read and dropped so that
    // the phone gets its own error, and a sender who goes on past the form's slack is cut off.
    router.post(
        "/msg/upload", HttpRouter::Body::Upload, static_cast<size_t>(ctx_.options().maxFileBytes) + kFormSlack,
        [this](const HttpRequest& req, HttpResponse& res) { handleUpload(req, res); },
        [](int status, HttpResponse& res) {
            // The router's body failure becomes a phone error code: 413 gives 7, 500 gives -1, and
            // any other status gives 1. The HTTP status is kept.
            sendEnciphered(res, failure(status == 413 ? 7 : status == 500 ? -1 : 1), status);
        });
    // The feedback body is held whole in memory up to kMaxFeedbackBody bytes and taken apart by
    // MultipartForm.
    router.post("/care/upload", HttpRouter::Body::InMemory, kMaxFeedbackBody,
                [this](const HttpRequest& req, HttpResponse& res) { handleFeedback(req, res); });
}

std::string PhoneApi::handleIntf(const std::multimap<std::string, std::string>& query, const std::string& remote,
                                 int* status) {
    *status = 200;
    Params p;
    for (const auto& [name, value] : query) {
        // emplace fails on a second value for a name already seen, so a repeated parameter refuses
        // the request with code 1 rather than picking one of the values.
        if (!p.emplace(name, value).second) return failure(1);
    }
    const std::string sign = get(p, "_sign");
    // The signature must be exactly 32 characters, and it is compared through sameSecret.
    if (sign.size() != 32 || !ServiceContext::sameSecret(sign, signatureOf(p))) return failure(1);

    const std::string method = get(p, "method");
    const std::string devid = get(p, "devid");
    const int64_t now = ctx_.now();
    // Requests are counted by device identifier when one is given, otherwise by address, under
    // keys such as "dev:<devid>" or "addr:<remote>".
    if (!ctx_.deviceLimiter.allow(devid.empty() ? "addr:" + remote : "dev:" + devid, now)) {
        *status = 429;
        return failure(-1);
    }
    // The device identifier is the only credential: an address that keeps naming devices we do
    // not know, or numbers that are not theirs, is guessing and waits before anything is looked up.
    if (ctx_.deviceGuard.waitFor({remote}, now) > 0) {
        *status = 429;
        return failure(-1);
    }
    // Records a failure for the address before answering, which is what makes waitFor above return
    // more than zero after repeated bad identifiers or numbers.
    const auto refuseDevice = [&](int code) {
        ctx_.deviceGuard.fail({remote}, now);
        return failure(code);
    };
    // Answered before the _t check, so a phone whose clock is far off can still learn the server's
    // time.
    if (method == "Main.getServerTimestamp") {
        JsonWriter data;
        data.value(now);
        return success(data.text());
    }

    // Every other method carries the common parameters and our clock as the phone sees it.
    const auto t = parseInt(get(p, "_t"));
    // With now 1000 and maxClockSkewSeconds 300, a _t of 1250 passes and one of 1400 gets 1001; a
    // missing or non-numeric _t also gets 1001.
    if (!t || std::llabs(*t - now) > ctx_.options().maxClockSkewSeconds) return failure(1001);
    if (devid.size() != 32 || !allOf(devid, isHex)) return failure(3);
    const std::string devtype = get(p, "devtype");
    if (devtype.empty() || devtype.size() > 2 || !allOf(devtype, isDigit)) return failure(4);

    // Runs before regDevice, so a refusal here also stops registration, and it counts against the
    // address.
    if (!ctx_.placeholderAllowed(devid, remote)) return refuseDevice(101);
    if (method == "Main.regDevice") return regDevice(p, remote, status);

    const auto device = ctx_.store.deviceByDevid(devid);
    if (!device) return refuseDevice(101);
    // A method not on this list, an empty one included, gets code 1 without any mark against the
    // address.
    if (method != "Main.getNewMsg" && method != "Main.delMultiMsg" && method != "Main.updateTokey" &&
        method != "Main.updatePermit" && method != "Main.updatePushtoken" && method != "Main.getDevice" &&
        method != "Main.sendMsg" && method != "Main.updatePubkey")
        return failure(1);
    // The number in the request must be this device's own.
    if (get(p, "toid") != device->toid) return refuseDevice(15);

    if (method == "Main.getNewMsg") return getNewMsg(p, *device);
    if (method == "Main.delMultiMsg") return delMultiMsg(p, *device);
    if (method == "Main.updateTokey") return updateTokey(p, *device);
    if (method == "Main.updatePermit") return updatePermit(p, *device);
    if (method == "Main.updatePushtoken") return updatePushtoken(p, *device);
    if (method == "Main.updatePubkey") return updatePubkey(p, *device);
    if (method == "Main.getDevice") return getDevice(*device);
    // Only Main.sendMsg can reach this line, given the list checked above.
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
    if (!device) return failure(-1);
    JsonWriter data;
    data.beginObject().member("toid", device->toid).member("tokey", device->tokey).endObject();
    return success(data.text());
}

std::string PhoneApi::getNewMsg(const Params& p, const ServiceStore::Device& device) {
    int64_t after = 0;
    // A missing lastmsgid means pulling from the start; a present but empty, non-numeric or
    // negative one gets 11.
    if (p.count("lastmsgid")) {
        const auto v = parseInt(get(p, "lastmsgid"));
        if (!v || *v < 0) return failure(11);
        after = *v;
    }
    JsonWriter data;
    data.beginArray();
    // Returns at most kMaxMessagesPerPull messages after the given id.
    for (const auto& m : ctx_.store.newMessagesFor(device.toid, after, kMaxMessagesPerPull)) ctx_.writeMessageRecord(data, m);
    data.endArray();
    return success(data.text());
}

std::string PhoneApi::delMultiMsg(const Params& p, const ServiceStore::Device& device) {
    const std::string list = get(p, "msgidlist");
    std::vector<int64_t> ids;
    size_t pos = 0;
    // "3,5,9" gives [3,5,9]. An empty list or a trailing comma ("3,") yields an empty item, which
    // gets 11. The size check runs after each push, so kMaxIdsPerDelete + 1 items fail.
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
    const auto deleted = ctx_.store.deleteMessages(device.toid, ids, ctx_.now());
    if (!deleted) return failure(-1);
    // Delivery is announced only when at least one message was removed.
    if (*deleted > 0) ctx_.notifyDelivered(device.toid);
    JsonWriter data;
    data.beginObject().member("count", int64_t(*deleted)).endObject();
    return success(data.text());
}

std::string PhoneApi::updateTokey(const Params& p, const ServiceStore::Device& device) {
    const std::string tokey = get(p, "tokey");
    if (tokey.size() < 4 || tokey.size() > 16 || !allOf(tokey, isAlnum)) return failure(12);
    // A tokey of exactly eight digits is refused with 102 even though it passes the 4-to-16
    // letters-or-digits check.
    if (tokey.size() == 8 && allOf(tokey, isDigit)) return failure(102);
    // Taken maps to 105 and TooSoon to 109; the interval is the option tokeyChangeIntervalSeconds.
    switch (ctx_.store.claimTokey(device.devid, tokey, ctx_.now(), ctx_.options().tokeyChangeIntervalSeconds)) {
    case ServiceStore::TokeyResult::Ok: break;
    case ServiceStore::TokeyResult::Taken: return failure(105);
    case ServiceStore::TokeyResult::TooSoon: return failure(109);
    case ServiceStore::TokeyResult::Failed: return failure(-1);
    }
    JsonWriter data;
    data.beginObject().member("tokey", tokey).endObject();
    return success(data.text());
}

std::string PhoneApi::updatePermit(const Params& p, const ServiceStore::Device& device) {
    const std::string need = get(p, "needpermit");
    // "0" stores an empty password, which clears it: sendMsg and getDevice treat an empty permit
    // as none.
    if (need != "0" && need != "1") return failure(18);
    std::string permit;
    if (need == "1") {
        const auto plain = decryptField(get(p, "permitcode"));
        // A send password is 6 to 30 ASCII letters or digits, as the phone's own hint says.
        if (!plain || plain->size() < 6 || plain->size() > 30 || !allOf(*plain, isAlnum)) return failure(17);
        permit = *plain;
    }
    // The phone tells its owner the number is protected only if the password is really stored.
    if (!ctx_.store.setPermit(device.devid, permit)) return failure(-1);
    JsonWriter data;
    data.beginObject().member("needpermit", need).endObject();
    return success(data.text());
}

std::string PhoneApi::updatePushtoken(const Params& p, const ServiceStore::Device& device) {
    const std::string token = get(p, "token");
    if (!token.empty()) {
        // A non-empty token must be 64 lower-case hex characters and already known to the store;
        // one held by another device gets 104. An empty token is stored as it is.
        if (token.size() != 64 || !allOf(token, isLowerHex) || !ctx_.store.pushTokenExists(token)) return failure(16);
        const auto holder = ctx_.store.deviceByPushToken(token);
        if (holder && holder->devid != device.devid) return failure(104);
    }
    if (!ctx_.store.setPushToken(device.devid, token)) return failure(-1);
    return success("{}");
}

std::string PhoneApi::updatePubkey(const Params& p, const ServiceStore::Device& device) {
    const std::string pubkey = get(p, "pubkey");
    // Exactly a key: the page seals to whatever is stored here.
    const auto key = SealBase64::decode(pubkey, SealKeyPair::kPublicKeyBytes);
    if (!key || key->size() != SealKeyPair::kPublicKeyBytes) return failure(1);
    if (!ctx_.store.setPubkey(device.devid, pubkey)) return failure(-1);
    return success("{}");
}

std::string PhoneApi::getDevice(const ServiceStore::Device& device) {
    JsonWriter data;
    // Returns the stored send password itself, and needpermit is derived from whether it is empty.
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
        // The phone sends the MD5 of the password, so the stored password is hashed the same way
        // and compared through sameSecret.
        const std::string expected = Tools::MD5Encode(QString::fromStdString(device.permit)).toStdString();
        if (!ServiceContext::sameSecret(get(p, "permitcode"), expected)) return failure(106);
    }
    ServiceStore::Message m;
    m.toid = device.toid;
    m.fromPhone = true;
    m.title = "手机上传";
    m.content = get(p, "content");
    // The limit is counted in UTF-8 characters, not bytes.
    if (ServiceContext::utf8Length(m.content) > static_cast<size_t>(ctx_.options().maxContentChars)) return failure(2);
    const std::string hasAttach = get(p, "hasattach");
    if (hasAttach == "1") {
        const std::string hash = get(p, "filehash");
        // A malformed hash is never looked up; either way an unknown file gets 5.
        const auto file = FileStore::isValidHash(hash) ? ctx_.store.fileByHash(hash) : std::nullopt;
        if (!file) return failure(5);
        const auto url = decryptField(get(p, "fileurl"));
        if (!url || url->empty()) return failure(10);
        const auto name = decryptField(get(p, "filename"));
        if (!name) return failure(6);
        const std::string cleanName = ServiceContext::cleanFileName(*name);
        if (cleanName.empty()) return failure(6);
        const auto size = parseInt(get(p, "filesize"));
        if (!size || *size < 0) return failure(7);
        const auto type = ContentType::canonical(get(p, "filetype"));
        if (!type) return failure(9);
        m.fileHash = hash;
        m.fileName = cleanName;
        m.fileType = *type;
        // What we hold is the truth about the file; the phone's figure only has to be a number.
        m.fileSize = file->size;
    } else if (hasAttach != "0" && !hasAttach.empty()) {
        return failure(1);
    } else if (m.content.empty()) {
        return failure(2);
    }
    m.createdAt = m.updatedAt = ctx_.now();
    // Messages with a file go through insertPhoneMessageOnce and text-only ones through
    // insertMessage; either failing gives -1.
    const bool stored = m.fileHash.empty() ? ctx_.store.insertMessage(m) : ctx_.store.insertPhoneMessageOnce(m);
    if (!stored) return failure(-1);

    JsonWriter data;
    data.beginObject();
    data.member("msgid", std::to_string(m.id));
    data.member("createtime", std::to_string(m.createdAt));
    // Text-only messages get empty fileurl and fileshorturl.
    data.member("fileurl", m.fileHash.empty() ? std::string() : ctx_.fileUrl(m.fileHash, m.fileName));
    data.member("fileshorturl", m.fileHash.empty() ? std::string() : ctx_.shortUrl(m.shortCode));
    data.member("filethumb", ctx_.thumbUrlFor(m));
    data.endObject();
    return success(data.text());
}

void PhoneApi::handleUpload(const HttpRequest& req, HttpResponse& res) {
    const auto reply = [&](int code, int status) { sendEnciphered(res, failure(code), status); };
    // The upload limit is checked before the form is looked at, so a malformed upload still
    // counts.
    if (!ctx_.uploadLimiter.allow(req.remoteAddr, ctx_.now())) return reply(-1, 429);
    if (!req.upload) return reply(1, 400);
    UploadForm& form = *req.upload;
    // Only a file part named "attach" is accepted.
    if (!form.file || form.file->name != "attach") return reply(1, 400);
    UploadedPart& attach = *form.file;
    // An empty file and one past maxFileBytes both get 7 with 413; a part marked tooLarge was read
    // but not written to disk.
    if (attach.size == 0 || attach.tooLarge) return reply(7, 413);
    // The name comes from the "Filename" field when present, else the part's own file name. If
    // cleaning the field leaves nothing, the part's name is tried next.
    std::string name = ServiceContext::cleanFileName(form.value("Filename").value_or(attach.fileName));
    if (name.empty()) name = ServiceContext::cleanFileName(attach.fileName);
    if (name.empty()) return reply(6, 400);

    ServiceStore::File file;
    // OverQuota maps to -1 with 429 and Failed to -1 with 500; the reply's URLs use the cleaned
    // name.
    switch (ctx_.storeUpload(attach, name, req.remoteAddr, &file)) {
    case ServiceContext::UploadResult::Ok: break;
    case ServiceContext::UploadResult::OverQuota: return reply(-1, 429);
    case ServiceContext::UploadResult::Failed: return reply(-1, 500);
    }

    JsonWriter data;
    data.beginObject()
        .member("filehash", file.hash)
        .member("fileurl", ctx_.fileUrl(file.hash, name))
        .member("filethumb", file.hasThumb ? ctx_.thumbUrl(file.hash) : std::string())
        .member("filesize", std::to_string(file.size))
        .endObject();
    sendEnciphered(res, success(data.text()), 200);
}

void PhoneApi::handleFeedback(const HttpRequest& req, HttpResponse& res) {
    const auto reply = [&](int code, const char* message, int status) {
        JsonWriter json;
        json.beginObject().member("errno", int64_t(code));
        // A success carries no errmsg, so the reply is just {"errno":0}.
        if (code != 0) json.member("errmsg", message);
        json.endObject();
        res.status = status;
        res.setContent(json.text(), "application/json; charset=utf-8");
    };
    const auto form = MultipartForm::parse(req.body, req.header("content-type"));
    if (!form) return reply(1, "表单格式错误", 400);
    const std::string content = form->value("content").value_or("");
    const std::string project = form->value("project").value_or("");
    const std::string verify = form->value("verify").value_or("");
    if (content.empty() || project.empty()) return reply(1, "缺少反馈内容", 400);
    if (ServiceContext::utf8Length(content) > static_cast<size_t>(ctx_.options().maxContentChars))
        return reply(2, "反馈内容太长", 400);
    // The MD5 covers project, content and the salt in that order. It is checked before the rate
    // limit, so a failed check does not call feedbackLimiter.
    const std::string expected = Tools::MD5Encode(QString::fromStdString(project + content + kFeedbackSalt)).toStdString();
    if (!ServiceContext::sameSecret(verify, expected)) return reply(3, "校验失败", 403);
    if (!ctx_.feedbackLimiter.allow(req.remoteAddr, ctx_.now())) return reply(4, "操作太过频繁，请稍后再试", 429);

    ServiceStore::Feedback f;
    f.remote = req.remoteAddr;
    f.content = content;
    f.project = project;
    // Missing optional fields become empty strings; these four are cut to 200 characters and umsg
    // to 2000.
    f.sys = ServiceContext::truncateUtf8(form->value("sys").value_or(""), 200);
    f.ver = ServiceContext::truncateUtf8(form->value("ver").value_or(""), 200);
    f.tag = ServiceContext::truncateUtf8(form->value("tag").value_or(""), 200);
    f.contact = ServiceContext::truncateUtf8(form->value("contact").value_or(""), 200);
    f.umsg = ServiceContext::truncateUtf8(form->value("umsg").value_or(""), 2000);
    f.createdAt = ctx_.now();
    if (!ctx_.store.insertFeedback(f)) return reply(-1, "服务器错误，请稍后再试", 500);
    reply(0, "", 200);
}

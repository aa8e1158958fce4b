#include "ServiceContext.h"

#include <QDir>
#include <QMimeDatabase>

#include <cctype>
#include <chrono>

ServiceContext::ServiceContext(ServiceOptions options)
    : hub(static_cast<size_t>(options.maxListeners)),
      deviceLimiter(options.deviceRequestsPerMinute, 60),
      webLimiter(options.webSendsPerMinute, 60),
      feedbackLimiter(options.feedbackPerHour, 3600),
      uploadLimiter(options.uploadsPerMinute, 60),
      registrationLimiter(options.registrationsPerHour, 3600),
      options_(std::move(options)) {}

bool ServiceContext::open(std::string* error) {
    if (options_.dataDir.empty()) {
        *error = "no data folder given";
        return false;
    }
    if (!QDir().mkpath(QString::fromStdString(options_.dataDir))) {
        *error = "cannot create " + options_.dataDir;
        return false;
    }
    if (!store.open(options_.dataDir + "/service.sqlite")) {
        *error = "cannot open the store: " + store.error();
        return false;
    }
    if (!files.open(options_.dataDir)) {
        *error = "cannot create the file folders under " + options_.dataDir;
        return false;
    }
    return true;
}

int64_t ServiceContext::now() const {
    if (options_.clock) return options_.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void ServiceContext::setPublicUrl(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::lock_guard lock(urlMutex_);
    publicUrl_ = std::move(url);
}

std::string ServiceContext::publicUrl() const {
    std::lock_guard lock(urlMutex_);
    return publicUrl_;
}

std::string ServiceContext::fileUrl(const std::string& hash, const std::string& name) const {
    return publicUrl() + "/files/" + hash + "/" + percentEscape(name.empty() ? std::string("file") : name);
}

std::string ServiceContext::thumbUrl(const std::string& hash) const { return publicUrl() + "/thumbs/" + hash + ".jpg"; }

std::string ServiceContext::shortUrl(const std::string& code) const { return publicUrl() + "/s/" + code; }

std::string ServiceContext::thumbUrlFor(const ServiceStore::Message& message) {
    if (message.fileHash.empty()) return {};
    const auto file = store.fileByHash(message.fileHash);
    return file && file->hasThumb ? thumbUrl(message.fileHash) : std::string();
}

void ServiceContext::writeMessageRecord(JsonWriter& json, const ServiceStore::Message& m) {
    const bool hasFile = !m.fileHash.empty();
    json.beginObject();
    json.member("msgid", std::to_string(m.id));
    json.member("toid", m.toid);
    json.member("title", m.title);
    json.member("content", htmlEscape(m.content));
    json.member("signature", m.signature);
    json.member("createtime", std::to_string(m.createdAt));
    json.member("updatetime", std::to_string(m.updatedAt));
    json.member("fileurl", hasFile ? fileUrl(m.fileHash, m.fileName) : std::string());
    json.member("filethumb", hasFile ? thumbUrlFor(m) : std::string());
    json.member("fileshorturl", hasFile ? shortUrl(m.shortCode) : std::string());
    json.member("filename", hasFile ? m.fileName : std::string());
    json.member("filetype", hasFile ? m.fileType : std::string());
    json.member("filesize", hasFile ? std::to_string(m.fileSize) : std::string());
    json.endObject();
}

std::string ServiceContext::pushPayload(const ServiceStore::Message& m, int badge) const {
    std::string alert;
    if (!m.content.empty())
        alert = "新消息：" + truncateUtf8(m.content, 40);
    else if (!m.fileHash.empty())
        alert = "新文件：" + truncateUtf8(m.fileName, 40);
    else
        alert = "您有一条新消息";
    JsonWriter json;
    json.beginObject();
    json.key("aps").beginObject();
    json.member("alert", alert).member("badge", int64_t(badge)).member("sound", "default");
    json.endObject();
    json.key("params").beginObject().member("msgid", m.id).endObject();
    json.endObject();
    return json.text();
}

size_t ServiceContext::notifyPhone(const ServiceStore::Message& m) {
    const auto device = store.deviceByNumber(m.toid);
    if (!device || device->pushToken.empty()) return 0;
    return hub.publish(device->pushToken, pushPayload(m, store.pendingCount(m.toid)));
}

size_t ServiceContext::notifyDelivered(const std::string& toid) { return hub.publish(deliveryTopic(toid), "delivered"); }

std::string ServiceContext::htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string ServiceContext::percentEscape(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

size_t ServiceContext::utf8Length(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string ServiceContext::truncateUtf8(const std::string& text, size_t maxChars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) return text.substr(0, i) + "…";
            ++chars;
        }
    }
    return text;
}

std::string ServiceContext::cleanFileName(const std::string& name) {
    std::string base = name;
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    std::string out;
    for (char c : base)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
    if (out == "." || out == "..") out.clear();
    return truncateUtf8(out, 120);
}

std::string ServiceContext::fileTypeFor(const std::string& name, const std::string& declared) {
    // A declared type is kept when it looks like one (it is stored and sent back in headers);
    // otherwise the name's extension decides.
    const size_t slash = declared.find('/');
    if (slash != std::string::npos && slash > 0 && slash + 1 < declared.size() && declared.size() < 100) {
        bool ok = true;
        for (char c : declared)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '+' || c == '.' || c == '_'))
                ok = false;
        if (ok && declared != "application/octet-stream") return declared;
    }
    const QString byName = QMimeDatabase().mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension).name();
    return byName.isEmpty() ? std::string("application/octet-stream") : byName.toStdString();
}

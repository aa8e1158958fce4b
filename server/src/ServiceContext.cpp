#include "ServiceContext.h"

#include "ContentType.h"

#include <QCryptographicHash>
#include <QDir>

#include <algorithm>
#include <chrono>

ServiceContext::ServiceContext(ServiceOptions options)
    // A shared store's connections: one per worker, one for the sweeper and one to spare. A job
    // run under exclusive() keeps one while its own calls borrow another; with at most a worker
    // each and the sweeper holding one that way, one is always left and nobody waits for ever.
    : ownedStore_(ServiceStore::create(options.databaseUrl, options.workerThreads + 2)),
      store(*ownedStore_),
      hub(static_cast<size_t>(options.maxListeners), static_cast<size_t>(options.pushStreamsPerToken)),
      deviceLimiter(options.deviceRequestsPerMinute, 60),
      webLimiter(options.webSendsPerMinute, 60),
      feedbackLimiter(options.feedbackPerHour, 3600),
      uploadLimiter(options.uploadsPerMinute, 60),
      registrationLimiter(options.registrationsPerHour, 3600),
      uploadQuota(options.uploadBytesPerDay, 24 * 3600),
      guessGuard(options.guessFailures, options.guessWindowSeconds, options.guessMaxBackoffSeconds),
      deviceGuard(options.deviceFailures, options.guessWindowSeconds, options.guessMaxBackoffSeconds),
      thumbnails(
          options.thumbnailWorkers, static_cast<size_t>(std::max(options.thumbnailQueue, 1)),
          [this](const std::string& hash) { return thumbnailJob(hash); }),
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
    if (!store.open(options_.dataDir)) {
        *error = "cannot open the store: " + store.error();
        return false;
    }
    if (!files.open(options_.dataDir)) {
        *error = "cannot create the file folders under " + options_.dataDir;
        return false;
    }
    if (store.sharedByInstances()) {
        deviceLimiter.share(&store, "device");
        webLimiter.share(&store, "web");
        feedbackLimiter.share(&store, "feedback");
        uploadLimiter.share(&store, "upload");
        registrationLimiter.share(&store, "registration");
        uploadQuota.share(&store, "quota");
        guessGuard.share(&store, "guess");
        deviceGuard.share(&store, "device");
        jobsThread_ = std::thread([this] {
            std::unique_lock lock(jobsMutex_);
            for (;;) {
                jobsCv_.wait(lock, [this] { return jobsStopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                auto job = std::move(jobs_.front());
                jobs_.pop_front();
                lock.unlock();
                job();
                lock.lock();
            }
        });
        store.listen(this);
        // Jobs other instances left (they died, or were too busy to take them).
        thumbnails.setIdleWork([this] { return leftoverThumbnailJob(); }, std::chrono::seconds(2));
    }
    return true;
}

ServiceContext::~ServiceContext() {
    // Nothing of the store may call back into a context that is going.
    store.stopListening();
    stopJobs();
    // Idle workers look for others' jobs with this context's store, files and options.
    thumbnails.stop();
}

void ServiceContext::post(std::function<void()> job) {
    {
        std::lock_guard lock(jobsMutex_);
        if (jobsStopping_ || !jobsThread_.joinable()) return;
        jobs_.push_back(std::move(job));
    }
    jobsCv_.notify_one();
}

void ServiceContext::stopJobs() {
    {
        std::lock_guard lock(jobsMutex_);
        jobsStopping_ = true;
    }
    jobsCv_.notify_all();
    if (jobsThread_.joinable()) jobsThread_.join();
}

int64_t ServiceContext::holdStream(const std::string& token, const std::shared_ptr<EventSink>& sink) {
    if (!store.sharedByInstances()) return 0;
    const int64_t id = nextStreamId_++;
    {
        std::lock_guard lock(streamsMutex_);
        streams_[id] = sink;
    }
    post([this, token, id] { store.openStream(token, id, options_.pushStreamsPerToken); });
    return id;
}

void ServiceContext::releaseStream(int64_t id) {
    if (id == 0) return;
    {
        std::lock_guard lock(streamsMutex_);
        streams_.erase(id);
    }
    post([this, id] { store.closeStream(id); });
}

void ServiceContext::messageArrived(const std::string& toid, int64_t id, const std::string& pushToken) {
    // Every instance hears every message; only the one holding the phone's stream reads it.
    if (pushToken.empty() || !hub.holds(pushToken)) return;
    if (const auto m = store.messageById(id)) hub.publish(pushToken, pushEvent(*m, store.pendingCount(toid)));
}

void ServiceContext::messagesDelivered(const std::string& toid) {
    notifyDelivered(toid);
}

void ServiceContext::closeStream(int64_t streamId) {
    std::shared_ptr<EventSink> sink;
    {
        std::lock_guard lock(streamsMutex_);
        const auto it = streams_.find(streamId);
        if (it != streams_.end()) sink = it->second.lock();
    }
    if (sink) sink->close();
}

void ServiceContext::resync() {
    // A push is a hint and the pull is the truth: every phone held here hears of its newest
    // waiting message and pulls, every waiting page asks again for its receipts.
    const std::string prefix = deliveryTopic("");
    for (const auto& topic : hub.topics()) {
        if (topic.compare(0, prefix.size(), prefix) == 0) {
            hub.publish(topic, "delivered");
            continue;
        }
        const auto device = store.deviceByPushToken(topic);
        if (!device) continue;
        if (const auto latest = store.latestPending(device->toid))
            hub.publish(topic, pushEvent(*latest, store.pendingCount(device->toid)));
    }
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
    // A sealed file's thumbnail is the page's, encrypted, stored as a file of its own.
    if (m.sealed)
        json.member("filethumb", hasFile && !m.thumbHash.empty() ? fileUrl(m.thumbHash, "thumb") : std::string());
    else
        json.member("filethumb", hasFile ? thumbUrlFor(m) : std::string());
    json.member("fileshorturl", hasFile ? shortUrl(m.shortCode) : std::string());
    json.member("filename", hasFile ? m.fileName : std::string());
    json.member("filetype", hasFile ? m.fileType : std::string());
    json.member("filesize", hasFile ? std::to_string(m.fileSize) : std::string());
    if (m.sealed) {
        json.member("sealed", "1");
        json.member("envelope", hasFile ? m.envelope : std::string());
    }
    json.endObject();
}

std::string ServiceContext::pushPayload(const ServiceStore::Message& m, int badge) const {
    std::string alert;
    // What was sealed is not ours to show: the alert says only that something came.
    if (m.sealed)
        alert = m.fileHash.empty() ? "新消息" : "新文件";
    else if (!m.content.empty())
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

std::string ServiceContext::pushEvent(const ServiceStore::Message& m, int badge) const {
    return "id: " + std::to_string(m.id) + "\ndata: " + pushPayload(m, badge) + "\n\n";
}

size_t ServiceContext::notifyPhone(const ServiceStore::Message& m) {
    const auto device = store.deviceByNumber(m.toid);
    if (!device || device->pushToken.empty()) return 0;
    return hub.publish(device->pushToken, pushEvent(m, store.pendingCount(m.toid)));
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

ServiceContext::UploadResult ServiceContext::storeUpload(UploadedPart& part, const std::string& name,
                                                         const std::string& remote, ServiceStore::File* file) {
    if (!uploadQuota.allow(remote, now(), part.size)) return UploadResult::OverQuota;
    const UploadResult result =
        adoptUpload(part.tempPath, part.sha256, part.size, ContentType::forUpload(part.contentType, name), file);
    // In the store now: nothing left for the form to remove.
    if (result == UploadResult::Ok) part.tempPath.clear();
    return result;
}

ServiceContext::UploadResult ServiceContext::adoptUpload(const std::string& path, const std::string& hash, int64_t size,
                                                         const std::string& type, ServiceStore::File* file) {
    std::lock_guard lock(filesMutex_);
    if (!files.adopt(path, hash)) return UploadResult::Failed;
    file->hash = hash;
    file->size = size;
    file->type = type;
    file->hasThumb = false;
    // The record and the job first: whoever makes the thumbnail records it on the file.
    if (!store.upsertFile(*file, now()) || !store.addThumbnailJob(hash, now())) return UploadResult::Failed;
    file->hasThumb = thumbnails.make(file->hash);
    return UploadResult::Ok;
}

bool ServiceContext::thumbnailJob(const std::string& hash) {
    if (!store.claimThumbnailJob(hash, now())) {
        // Done before (the same file sent again), or another instance took the job over: the
        // file's record says what came of it so far.
        const auto file = store.fileByHash(hash);
        return file && file->hasThumb;
    }
    const bool made = files.makeThumbnail(hash, options_.maxPicturePixels);
    // Not recorded: the thumbnail is on disk all the same, and whoever took the job over records it.
    (void)store.finishThumbnailJob(hash, made, now());
    return made;
}

bool ServiceContext::leftoverThumbnailJob() {
    // A job is the receiving instance's alone for this long: it claims it at once unless its own
    // workers are all busy, and the others leave it that time.
    constexpr int64_t kOwnSeconds = 5;
    const auto hash = store.claimLeftoverThumbnailJob(now(), now() - kOwnSeconds);
    if (!hash) return false;
    (void)store.finishThumbnailJob(*hash, files.makeThumbnail(*hash, options_.maxPicturePixels), now());
    return true;
}

ServiceContext::SweepResult ServiceContext::sweep() {
    SweepResult result;
    // One sweeper at a time over the shared store; the others skip their turn.
    store.exclusive("sweep", [&] { result = sweepNow(); });
    return result;
}

ServiceContext::SweepResult ServiceContext::sweepNow() {
    SweepResult result;
    const int64_t t = now();
    store.forgetCountsBefore(t - 2 * 24 * 3600);
    if (options_.retentionDays > 0)
        result.purgedMessages = store.purgeMessagesBefore(t - int64_t(options_.retentionDays) * 24 * 3600).value_or(0);
    std::lock_guard lock(filesMutex_);
    for (const auto& hash : store.orphanFiles(t - int64_t(options_.orphanHours) * 3600, 1000)) {
        // The record goes first: once it is gone nothing can refer to the file, and a removal
        // that fails leaves bytes on disk rather than a record without them.
        if (!store.deleteFile(hash)) break;
        files.remove(hash);
        ++result.removedFiles;
    }
    return result;
}

std::string ServiceContext::placeholderDevid() {
    // The client's derivation (first byte with its colon, the whole address, the second digit of
    // the second byte with its colon, MD5 in hex) run on the address 00:00:00:00:00:00.
    const QByteArray input = QByteArrayLiteral("00:00:00:00:00:00:000:");
    return QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex().toUpper().toStdString();
}

bool ServiceContext::placeholderAllowed(const std::string& devid, const std::string& remote) {
    static const std::string placeholder = placeholderDevid();
    std::string upper = devid;
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (upper != placeholder) return true;
    std::lock_guard lock(placeholderMutex_);
    if (placeholderHolder_.empty()) placeholderHolder_ = remote;
    return placeholderHolder_ == remote;
}

bool ServiceContext::sameSecret(const std::string& a, const std::string& b) {
    const auto digest = [](const std::string& text) {
        return QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
                                        QCryptographicHash::Sha256);
    };
    const QByteArray x = digest(a), y = digest(b);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < x.size(); ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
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

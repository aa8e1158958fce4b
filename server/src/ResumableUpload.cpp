/*
 * Takes a file in chunks under a random id, keeping the bytes in a .data file and a four-line
 * description in a .meta file under the data folder's partial directory. start creates both. chunk
 * checks each piece against the size on disk, verifies its digest, writes it in place, and passes
 * the last one to finish, which hashes the whole file and hands it to the context's file store.
 * The on-disk size is the only record of progress. uploads_ caches descriptions and busy_ marks
 * ids with a write in flight, both guarded by mutex_, which load and removeStale expect their
 * callers to hold.
 */
#include "ResumableUpload.h"

#include "ContentType.h"
#include "JsonWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace {
// Codes for the answer's errno member, sent beside the HTTP status.
constexpr int kErrBadRequest = 1;
constexpr int kErrFileSize = 7;
constexpr int kErrFileHash = 5;
constexpr int kErrTooMany = 429;
constexpr int kErrOffset = 409;

// Lines of a description: size, name, type, toid. Names never hold line breaks (cleaned).
bool writeMeta(const std::string& path, int64_t size, const std::string& name, const std::string& type, const std::string& toid) {
    std::ofstream out(path, std::ios::trunc);
    out << size << '\n' << name << '\n' << type << '\n' << toid << '\n';
    out.flush();
    // The stream's state after the flush reports any failed write, including a failure to open.
    return static_cast<bool>(out);
}
}  // namespace

bool ResumableUpload::isValidId(std::string_view id) {
    // Ids become part of file paths, so only exactly 32 lowercase hex digits pass; uppercase is
    // refused.
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string ResumableUpload::tooLargeText() const {
    const int64_t limit = ctx_.options().maxResumableBytes;
    // Integer division floors: a limit of 1.5 MiB reads "1 MB", and 512000 bytes reads "500 KB".
    if (limit >= 1024 * 1024) return "文件太大，最大 " + std::to_string(limit / (1024 * 1024)) + " MB";
    return "文件太大，最大 " + std::to_string(limit / 1024) + " KB";
}

std::string ResumableUpload::directory() const { return ctx_.options().dataDir + "/partial"; }
std::string ResumableUpload::dataPath(const std::string& id) const { return directory() + "/" + id + ".data"; }
std::string ResumableUpload::metaPath(const std::string& id) const { return directory() + "/" + id + ".meta"; }

ResumableUpload::Answer ResumableUpload::failure(int status, int code, const std::string& message) const {
    JsonWriter json;
    json.beginObject().member("errno", int64_t(code)).member("errmsg", message).endObject();
    return {status, json.text()};
}

ResumableUpload::Answer ResumableUpload::offsetAnswer(int status, int code, const std::string& message, int64_t offset) const {
    JsonWriter json;
    json.beginObject().member("errno", int64_t(code));
    // An empty message is left out, which is how a successful chunk's answer is shaped.
    if (!message.empty()) json.member("errmsg", message);
    json.member("offset", offset).endObject();
    return {status, json.text()};
}

int64_t ResumableUpload::storedBytes(const std::string& id) const {
    struct stat st {};
    // -1 means the data file is missing, distinct from 0 for an upload that has no bytes yet.
    return ::stat(dataPath(id).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool ResumableUpload::load(const std::string& id, Upload* upload) {
    if (auto it = uploads_.find(id); it != uploads_.end()) {
        *upload = it->second;
        // A cached description still needs its data file on disk.
        return storedBytes(id) >= 0;
    }
    std::ifstream in(metaPath(id));
    std::string size;
    Upload u;
    if (!std::getline(in, size) || !std::getline(in, u.name) || !std::getline(in, u.type) || !std::getline(in, u.toid))
        return false;
    // At most 18 digits keeps stoll from overflowing, since 999…9 with 18 nines is below the int64
    // maximum.
    if (size.empty() || size.size() > 18 || size.find_first_not_of("0123456789") != std::string::npos) return false;
    u.size = std::stoll(size);
    if (storedBytes(id) < 0) return false;
    uploads_[id] = u;
    *upload = u;
    return true;
}

void ResumableUpload::removeStale() {
    const QDir dir(QString::fromStdString(directory()));
    const int64_t now = ctx_.now();
    for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.meta")}, QDir::Files)) {
        const std::string id = info.completeBaseName().toStdString();
        // Busy ids are skipped so a chunk being written is not deleted under it.
        if (!isValidId(id) || busy_.count(id)) continue;
        // The data file is touched by every chunk; the description only at the start.
        const QFileInfo data(QString::fromStdString(dataPath(id)));
        // Age comes from the data file when it exists; an upload last written 90000 seconds ago is
        // older than kStaleSeconds (86400) and goes.
        const int64_t touched = (data.exists() ? data.lastModified() : info.lastModified()).toSecsSinceEpoch();
        if (now - touched < kStaleSeconds) continue;
        ::unlink(dataPath(id).c_str());
        ::unlink(metaPath(id).c_str());
        uploads_.erase(id);
    }
}

int ResumableUpload::openUploads() const {
    // Counts descriptions on disk rather than uploads_, so uploads from before a restart count
    // too.
    return static_cast<int>(QDir(QString::fromStdString(directory())).entryList({QStringLiteral("*.meta")}, QDir::Files).size());
}

ResumableUpload::Answer ResumableUpload::start(const std::string& toid, const std::string& name, int64_t size,
                                               const std::string& type, const std::string& remote) {
    if (size <= 0) return failure(400, kErrFileSize, "文件是空的");
    if (size > ctx_.options().maxResumableBytes) return failure(413, kErrFileSize, tooLargeText());
    std::string clean = ServiceContext::cleanFileName(name);
    if (clean.empty()) clean = "file";
    std::lock_guard lock(mutex_);
    if (!QDir().mkpath(QString::fromStdString(directory()))) return failure(500, -1, "服务器保存文件失败，请稍后再试");
    // Stale uploads are cleared before counting, so abandoned ones do not keep the cap of 64
    // filled.
    removeStale();
    if (openUploads() >= kMaxOpenUploads) return failure(429, kErrTooMany, "上传太多，请稍后再试");
    // The whole declared size is charged now: the chunks go to disk before the file is complete.
    if (!ctx_.uploadQuota.allow(remote, ctx_.now(), size))
        return failure(429, kErrTooMany, "今天从这里上传的文件已到上限，请明天再试");
    const std::string id = ServiceStore::randomHex(16);
    // O_EXCL fails on an existing name instead of reusing another upload's data.
    const int fd = ::open(dataPath(id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return failure(500, -1, "服务器保存文件失败，请稍后再试");
    ::close(fd);
    Upload upload{toid, clean, ContentType::forUpload(type, clean), size};
    // Without a description the data file would be unreachable, so it is removed.
    if (!writeMeta(metaPath(id), size, upload.name, upload.type, toid)) {
        ::unlink(dataPath(id).c_str());
        return failure(500, -1, "服务器保存文件失败，请稍后再试");
    }
    uploads_[id] = upload;
    JsonWriter json;
    json.beginObject().member("errno", int64_t(0)).member("id", id).member("offset", int64_t(0));
    json.member("size", size).member("chunkSize", kChunkBytes).endObject();
    return {200, json.text()};
}

ResumableUpload::Answer ResumableUpload::status(const std::string& id) {
    std::lock_guard lock(mutex_);
    Upload upload;
    if (!isValidId(id) || !load(id, &upload)) return failure(404, kErrBadRequest, "上传已过期，请重新上传");
    JsonWriter json;
    // The offset is the data file's size, so a client resumes exactly where the disk ends.
    json.beginObject().member("errno", int64_t(0)).member("offset", storedBytes(id)).member("size", upload.size).endObject();
    return {200, json.text()};
}

ResumableUpload::Answer ResumableUpload::chunk(const std::string& id, int64_t offset, const std::string& sha256Hex,
                                               std::string_view bytes) {
    // Invalid ids go straight to chunkHere, which answers them with 404.
    if (!ctx_.store.sharedByInstances() || !isValidId(id)) return chunkHere(id, offset, sha256Hex, bytes);
    // Instances sharing the data folder may each be handed a chunk of the same upload: one at a
    // time across all of them, the others are turned away as a second chunk here would be.
    Answer answer;
    // When exclusive does not run the job, another holder has this upload; the client gets 409
    // with the current offset.
    if (ctx_.store.exclusive("upload:" + id, [&] { answer = chunkHere(id, offset, sha256Hex, bytes); }))
        return answer;
    std::lock_guard lock(mutex_);
    return offsetAnswer(409, kErrOffset, "上传进行中", storedBytes(id));
}

ResumableUpload::Answer ResumableUpload::chunkHere(const std::string& id, int64_t offset,
                                                   const std::string& sha256Hex, std::string_view bytes) {
    Upload upload;
    int64_t stored = 0;
    {
        std::lock_guard lock(mutex_);
        if (!isValidId(id) || !load(id, &upload)) return failure(404, kErrBadRequest, "上传已过期，请重新上传");
        stored = storedBytes(id);
        if (busy_.count(id)) return offsetAnswer(409, kErrOffset, "上传进行中", stored);
        // With 2097152 bytes on disk, a chunk sent at offset 1048576 is refused with offset
        // 2097152.
        if (offset != stored) return offsetAnswer(409, kErrOffset, "上传位置不对，请从 offset 继续", stored);
        // For a declared size of 2500000, a chunk of 1048576 at 2097152 would end at 3145728 and
        // is refused; the last chunk must be 402848 bytes.
        if (bytes.empty() || static_cast<int64_t>(bytes.size()) > kChunkBytes ||
            offset + static_cast<int64_t>(bytes.size()) > upload.size)
            return offsetAnswer(400, kErrFileSize, "上传的数据块大小不对", stored);
        // From here every path reaches the erase below, so the mark never outlives this call.
        busy_.insert(id);
    }
    Answer answer;
    // The digest and the write happen outside the lock: other uploads go on meanwhile.
    if (FileStore::sha256Hex(bytes) != sha256Hex) {
        answer = offsetAnswer(400, kErrFileHash, "数据块校验失败，请重试", stored);
    } else {
        const int fd = ::open(dataPath(id).c_str(), O_WRONLY | O_CLOEXEC);
        size_t done = 0;
        // pwrite may write less than asked, so the loop continues from where it stopped.
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (fd >= 0 && done != bytes.size()) {
            // A chunk is there whole or not at all: the next try starts where this one did.
            if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) done = 0;
        }
        if (fd >= 0) ::close(fd);
        if (fd < 0 || done != bytes.size())
            answer = offsetAnswer(500, -1, "服务器保存文件失败，请稍后再试", stored);
        else if (offset + static_cast<int64_t>(done) < upload.size)
            answer = offsetAnswer(200, 0, std::string(), offset + static_cast<int64_t>(done));
        else
            answer = finish(id, upload);
    }
    std::lock_guard lock(mutex_);
    busy_.erase(id);
    // The description leaves the cache only when the answer carries the "file" member, meaning
    // finish succeeded.
    if (answer.status == 200 && answer.json.find("\"file\"") != std::string::npos) uploads_.erase(id);
    return answer;
}

ResumableUpload::Answer ResumableUpload::finish(const std::string& id, const Upload& upload) {
    // The whole file's hash names it in the file store, as for a form upload; read back in
    // blocks, never whole.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    {
        std::ifstream in(dataPath(id), std::ios::binary);
        std::vector<char> block(1024 * 1024);
        // The last read sets the stream's failure state but may still have filled part of the
        // block, so gcount is used rather than the block size.
        while (in) {
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            if (in.gcount() > 0) hash.addData(QByteArrayView(block.data(), static_cast<qsizetype>(in.gcount())));
        }
    }
    const std::string hex = hash.result().toHex().toStdString();
    ServiceStore::File file;
    // Read through the grammar again: a description written by an older service may hold anything.
    const std::string type = ContentType::forUpload(upload.type, upload.name);
    if (ctx_.adoptUpload(dataPath(id), hex, upload.size, type, &file) != ServiceContext::UploadResult::Ok)
        return offsetAnswer(500, -1, "服务器保存文件失败，请稍后再试", upload.size);
    ::unlink(metaPath(id).c_str());
    JsonWriter json;
    json.beginObject().member("errno", int64_t(0)).member("offset", upload.size).key("file").beginObject();
    json.member("hash", hex).member("name", upload.name).member("size", file.size).member("type", file.type);
    // An empty string when no thumbnail was made.
    json.member("thumb", file.hasThumb ? ctx_.thumbUrl(hex) : std::string());
    json.endObject().endObject();
    return {200, json.text()};
}

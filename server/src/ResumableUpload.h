#pragma once

#include "ServiceContext.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// Large files from the browser, sent in chunks that each carry their own SHA-256, written straight
// to disk, so an upload cut off by the network continues from the last chunk that arrived whole
// instead of from the start, and no file is ever held in memory.
//
//   start(toid, name, size, type, remote) → {"errno":0,"id","offset":0,"chunkSize"}
//   status(id)                          → {"errno":0,"offset","size"}
//   chunk(id, offset, sha256, bytes)    → {"errno":0,"offset"} and, with the last chunk,
//                                         "file":{"hash","name","size","type","thumb"} as the
//                                         form upload answers it
//
// A chunk must start where the data on disk ends (else 409 with the current offset, so a client
// that lost track asks again), be at most chunkSize bytes, not pass the declared size, and match
// its digest (else 400; nothing is written). The declared size is checked against the service's
// limit (ServiceOptions::maxResumableBytes) and charged whole against the sender's daily upload
// quota (ServiceContext::uploadQuota) before anything is stored. Uploads and their
// descriptions live in <data>/partial and survive a restart of the service; those untouched for
// a day are removed. Knowing an upload's id (32 random hex digits) is what allows adding to it:
// the recipient was checked when it started, and is checked again when the message is sent.
//
// Not tied to any HTTP library: the routes hand over plain values and send the answer.
class ResumableUpload {
public:
    struct Answer {
        int status = 200;
        std::string json;
    };

    explicit ResumableUpload(ServiceContext& context) : ctx_(context) {}

    Answer start(const std::string& toid, const std::string& name, int64_t size, const std::string& type,
                 const std::string& remote);
    Answer status(const std::string& id);
    Answer chunk(const std::string& id, int64_t offset, const std::string& sha256Hex, std::string_view bytes);

    // "文件太大，最大 N MB" (or KB) for the limit of this service.
    std::string tooLargeText() const;

    static bool isValidId(std::string_view id);

    static constexpr int64_t kChunkBytes = 1024 * 1024;
    static constexpr int kMaxOpenUploads = 64;
    static constexpr int64_t kStaleSeconds = 24 * 60 * 60;

private:
    struct Upload {
        std::string toid, name, type;
        int64_t size = 0;
    };

    std::string directory() const;
    std::string dataPath(const std::string& id) const;
    std::string metaPath(const std::string& id) const;
    // The description of an upload, read from disk when this process has not seen it.
    bool load(const std::string& id, Upload* upload);
    int64_t storedBytes(const std::string& id) const;
    void removeStale();
    int openUploads() const;
    Answer chunkHere(const std::string& id, int64_t offset, const std::string& sha256Hex,
                     std::string_view bytes);
    Answer finish(const std::string& id, const Upload& upload);
    Answer failure(int status, int code, const std::string& message) const;
    Answer offsetAnswer(int status, int code, const std::string& message, int64_t offset) const;

    ServiceContext& ctx_;
    std::mutex mutex_;
    std::map<std::string, Upload> uploads_;
    // Ids whose chunk is being written: a second chunk at the same time is turned away.
    std::set<std::string> busy_;
};

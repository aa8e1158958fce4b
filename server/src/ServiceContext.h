#pragma once

#include "FileStore.h"
#include "HttpExchange.h"
#include "GuessGuard.h"
#include "JsonWriter.h"
#include "PushHub.h"
#include "RateLimiter.h"
#include "ServiceOptions.h"
#include "ServiceStore.h"
#include "ThumbnailQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// What every part of the service shares: options, clock, the store, the files, the push streams
// and the addresses handed out. With a store shared by several instances it also hears what the
// others did (ServiceStore::Events) and hands it to the streams held here.
class ServiceContext : public ServiceStore::Events {
    // First, so that `store` below can refer to it from the start.
    std::unique_ptr<ServiceStore> ownedStore_;

public:
    explicit ServiceContext(ServiceOptions options);
    ~ServiceContext() override;

    // Creates the data folder and opens the store and the file folder.
    bool open(std::string* error);

    const ServiceOptions& options() const { return options_; }
    int64_t now() const;

    void setPublicUrl(std::string url);
    std::string publicUrl() const;
    std::string fileUrl(const std::string& hash, const std::string& name) const;
    std::string thumbUrl(const std::string& hash) const;
    std::string shortUrl(const std::string& code) const;
    // Thumbnail address of a message's file, or empty when it has none.
    std::string thumbUrlFor(const ServiceStore::Message& message);

    // One message as the phone's new-message pull reads it. Numbers go out as text, as the
    // service always sent them; the text is HTML-escaped because the phone decodes entities.
    void writeMessageRecord(JsonWriter& json, const ServiceStore::Message& message);

    // The push payload for a new message of `toid`; badge = messages still waiting for the phone.
    std::string pushPayload(const ServiceStore::Message& message, int badge) const;
    // The event a push stream carries for a message: its id and the payload.
    std::string pushEvent(const ServiceStore::Message& message, int badge) const;
    // Hands the payload of a new message to the streams of the phone's push token.
    size_t notifyPhone(const ServiceStore::Message& message);
    // Tells the web pages waiting on messages to `toid` that the phone took some (deliveryTopic).
    size_t notifyDelivered(const std::string& toid);
    static std::string deliveryTopic(const std::string& toid) { return "delivered:" + toid; }

    // A push stream of `token` taken by this instance's hub: recorded in a shared store, where a
    // stream past the token's allowance on any instance is told to close. Answers the id to give
    // back to releaseStream() when it ends; 0 with a store of one instance.
    int64_t holdStream(const std::string& token, const std::shared_ptr<EventSink>& sink);
    void releaseStream(int64_t id);

    // ServiceStore::Events: what other instances did.
    void messageArrived(const std::string& toid, int64_t id, const std::string& pushToken) override;
    void messagesDelivered(const std::string& toid) override;
    void closeStream(int64_t streamId) override;
    void resync() override;

    enum class UploadResult { Ok, OverQuota, Failed };
    // Stores an uploaded file for `remote` (charged against its daily quota), its thumbnail and
    // its record; fills `file`.
    // The part's temporary file is taken into the store (its path cleared) on success.
    UploadResult storeUpload(UploadedPart& part, const std::string& name, const std::string& remote,
                             ServiceStore::File* file);
    // Takes a finished file lying beside the store (an upload spooled or sent in chunks) under
    // its hash, with `type` already checked: the file, its thumbnail and its record. Charges no
    // quota (a chunked upload is charged when it starts). Never OverQuota.
    UploadResult adoptUpload(const std::string& path, const std::string& hash, int64_t size, const std::string& type,
                             ServiceStore::File* file);

    struct SweepResult {
        int purgedMessages = 0;
        int removedFiles = 0;
    };
    // Retention: empties delivered messages past the retention period and removes files no
    // message refers to after the grace period. Runs every few minutes; tests call it directly.
    SweepResult sweep();

    // The identifier every client without a usable hardware address derives from the
    // placeholder address. Its account is one for all of them, so it is held by the first remote
    // address that uses it and refused from any other.
    bool placeholderAllowed(const std::string& devid, const std::string& remote);
    static std::string placeholderDevid();

    // Compares two secrets as fixed-length digests, so neither the time taken nor an early exit
    // on the length tells a guesser anything.
    static bool sameSecret(const std::string& a, const std::string& b);
    // A file name from the network, made safe to show and to put into an address: no path, no
    // control characters, bounded length.
    static std::string cleanFileName(const std::string& name);

    ServiceStore& store;
    FileStore files;
    PushHub hub;
    RateLimiter deviceLimiter;
    RateLimiter webLimiter;
    RateLimiter feedbackLimiter;
    RateLimiter uploadLimiter;
    RateLimiter registrationLimiter;
    RateLimiter uploadQuota;
    GuessGuard guessGuard;
    GuessGuard deviceGuard;
    ThumbnailQueue thumbnails;

    static std::string htmlEscape(const std::string& text);
    static std::string percentEscape(const std::string& text);
    // At most `maxChars` characters of UTF-8 text, cut on a character boundary.
    static std::string truncateUtf8(const std::string& text, size_t maxChars);
    static size_t utf8Length(const std::string& text);

private:
    // A stored picture's thumbnail job, claimed by this instance unless another holds it or it is
    // done; whether the file has its thumbnail.
    bool thumbnailJob(const std::string& hash);
    // One job nobody works on, taken and done; false when there was none.
    bool leftoverThumbnailJob();

    ServiceOptions options_;
    mutable std::mutex urlMutex_;
    std::string publicUrl_;
    // An upload's save and record, and the sweep's removal, never interleave: a file uploaded
    // again must not lose its bytes to a sweep that saw it orphaned a moment before.
    std::mutex filesMutex_;
    std::mutex placeholderMutex_;
    std::string placeholderHolder_;

    SweepResult sweepNow();

    // Bookkeeping of shared push streams runs on a thread of its own, in order, off the I/O
    // threads that open and close the streams.
    void post(std::function<void()> job);
    void stopJobs();
    std::mutex jobsMutex_;
    std::condition_variable jobsCv_;
    std::deque<std::function<void()>> jobs_;
    bool jobsStopping_ = false;
    std::thread jobsThread_;
    std::atomic<int64_t> nextStreamId_{1};
    std::mutex streamsMutex_;
    std::map<int64_t, std::weak_ptr<EventSink>> streams_;
};

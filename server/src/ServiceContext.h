#pragma once

#include "FileStore.h"
#include "JsonWriter.h"
#include "PushHub.h"
#include "RateLimiter.h"
#include "ServiceOptions.h"
#include "ServiceStore.h"

#include <cstdint>
#include <mutex>
#include <string>

// What every part of the service shares: options, clock, the store, the files, the push streams
// and the addresses handed out.
class ServiceContext {
public:
    explicit ServiceContext(ServiceOptions options);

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
    // Hands the payload of a new message to the streams of the phone's push token.
    size_t notifyPhone(const ServiceStore::Message& message);
    // Tells the web pages waiting on messages to `toid` that the phone took some (deliveryTopic).
    size_t notifyDelivered(const std::string& toid);
    static std::string deliveryTopic(const std::string& toid) { return "delivered:" + toid; }

    ServiceStore store;
    FileStore files;
    PushHub hub;
    RateLimiter deviceLimiter;
    RateLimiter webLimiter;
    RateLimiter feedbackLimiter;
    RateLimiter uploadLimiter;
    RateLimiter registrationLimiter;

    static std::string htmlEscape(const std::string& text);
    static std::string percentEscape(const std::string& text);
    // At most `maxChars` characters of UTF-8 text, cut on a character boundary.
    static std::string truncateUtf8(const std::string& text, size_t maxChars);
    static size_t utf8Length(const std::string& text);
    // A file name from a browser made safe to store and hand out: the last path component, no
    // control characters, not "." or "..", at most 120 characters; empty when nothing is left.
    static std::string cleanFileName(const std::string& name);
    // The type a file is stored with: what the sender declared when it is shaped like a type,
    // else a guess from the name's extension, else "application/octet-stream".
    static std::string fileTypeFor(const std::string& name, const std::string& declared);

private:
    ServiceOptions options_;
    mutable std::mutex urlMutex_;
    std::string publicUrl_;
};

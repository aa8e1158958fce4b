#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The service's own data in one SQLite file: devices and their express numbers, messages in both
// directions, uploaded files, issued push tokens and feedback. Every write is committed before the
// call returns (WAL, synchronous=FULL), so whatever the service answered survives a crash or a
// restart. One connection guarded by one mutex: the service's traffic is small and this keeps
// every multi-statement change atomic without further ceremony. All text is UTF-8.
class ServiceStore {
public:
    struct Device {
        std::string devid;
        std::string toid;
        std::string tokey;
        int64_t tokeyChangedAt = 0;
        std::string permit;  // send password in clear; empty means none
        std::string pushToken;
        int64_t createdAt = 0;
    };

    struct Message {
        int64_t id = 0;
        std::string toid;
        bool fromPhone = false;
        std::string content;
        std::string title;
        std::string signature;
        int64_t createdAt = 0;
        int64_t updatedAt = 0;
        std::string fileHash;  // empty: no attachment
        std::string fileName;
        std::string fileType;
        int64_t fileSize = 0;
        std::string shortCode;
        std::string receipt;
        std::optional<int64_t> deletedAt;  // set when the phone deleted it: delivered
    };

    struct File {
        std::string hash;
        int64_t size = 0;
        std::string type;
        bool hasThumb = false;
    };

    struct Feedback {
        std::string remote, content, project, sys, ver, tag, contact, umsg;
        int64_t createdAt = 0;
    };

    ServiceStore() = default;
    ~ServiceStore();
    ServiceStore(const ServiceStore&) = delete;
    ServiceStore& operator=(const ServiceStore&) = delete;

    // Opens (creating when absent) the store file; false with a reason in error().
    bool open(const std::string& path);
    const std::string& error() const { return error_; }

    // Every write below reports whether it reached the file: a full disk or an I/O error is an
    // answer the caller turns into an error reply, never a success and never an endless retry.

    // The device with this identifier, registering it with a new, unused 8-digit express
    // number when it is new. Nothing when the store cannot be written.
    [[nodiscard]] std::optional<Device> registerDevice(const std::string& devid, int64_t now);
    std::optional<Device> deviceByDevid(const std::string& devid);
    // By the system number or, case-insensitively, the personal one.
    std::optional<Device> deviceByNumber(const std::string& number);
    std::optional<Device> deviceByPushToken(const std::string& token);
    enum class TokeyResult { Ok, Taken, TooSoon, Failed };
    // Gives the device the personal number in one transaction: the check that nobody else holds
    // it (case-insensitively), the once-per-interval rule and the change itself, so two phones
    // asking for the same number at once get one yes and one Taken.
    [[nodiscard]] TokeyResult claimTokey(const std::string& devid, const std::string& tokey, int64_t now,
                                         int64_t minIntervalSeconds);
    [[nodiscard]] bool setPermit(const std::string& devid, const std::string& permit);
    // Binds `token` to this device only (it leaves any other device); empty unbinds.
    [[nodiscard]] bool setPushToken(const std::string& devid, const std::string& token);

    // Stores the message, filling id, shortCode and receipt. The random codes are drawn again a
    // few times when they clash with an existing message; any other failure ends at once.
    [[nodiscard]] bool insertMessage(Message& message);
    // The same, for a photo the phone commits: a phone that lost the answer to its commit (killed,
    // cut off) commits the same photo again, and the same file under the same name with the same
    // text, not yet deleted, is that photo, not a second one. Then `message` becomes the stored one.
    [[nodiscard]] bool insertPhoneMessageOnce(Message& message);
    std::optional<Message> messageById(int64_t id);
    std::optional<Message> messageByShortCode(const std::string& code);
    // Messages for the phone with ids above `afterId` that it has not deleted, oldest first.
    std::vector<Message> newMessagesFor(const std::string& toid, int64_t afterId, int limit);
    // Marks the listed messages of that number (received ones only) as deleted; answers how many
    // changed. Ids of other numbers and ids deleted before are ignored.
    // Nothing when the change could not be written.
    [[nodiscard]] std::optional<int> deleteMessages(const std::string& toid, const std::vector<int64_t>& ids,
                                                    int64_t now);
    int pendingCount(const std::string& toid);
    std::optional<Message> latestPending(const std::string& toid);
    // Messages the phone sent from itself, newest first.
    std::vector<Message> phoneMessages(const std::string& toid, int limit);
    // Delivery state by receipt: nothing for an unknown receipt.
    std::optional<Message> messageByReceipt(const std::string& receipt);

    // `bytes` random bytes from the system's generator as lower-case hexadecimal digits.
    static std::string randomHex(int bytes);

    [[nodiscard]] bool upsertFile(const File& file, int64_t now);
    std::optional<File> fileByHash(const std::string& hash);

    // Retention. Messages the phone deleted (delivered) or sent itself before `before` lose their
    // text and their file reference; answers how many, or nothing on a write failure.
    [[nodiscard]] std::optional<int> purgeMessagesBefore(int64_t before);
    // Files stored before `before` that no message refers to any more.
    std::vector<std::string> orphanFiles(int64_t before, int limit);
    [[nodiscard]] bool deleteFile(const std::string& hash);

    [[nodiscard]] bool createPushToken(const std::string& token, int64_t now);
    bool pushTokenExists(const std::string& token);

    [[nodiscard]] bool insertFeedback(const Feedback& feedback);
    int feedbackCount();

private:
    bool exec(const char* sql);
    // BEGIN IMMEDIATE … COMMIT around `body`; rolled back when it or the commit fails.
    template <typename Body>
    bool transaction(Body body);
    std::optional<Device> deviceWhere(const char* where, const std::string& arg);
    std::optional<Message> messageWhere(const char* where, const std::string& arg);
    bool insertMessageLocked(Message& message);

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::string error_;
};

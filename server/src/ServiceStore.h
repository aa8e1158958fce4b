#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The service's own data: devices and their express numbers, messages in both directions, uploaded
// files, issued push tokens and feedback. Every write is committed before the call returns, so
// whatever the service answered survives a crash or a restart; each change of several statements
// is one transaction, and the unique indexes decide clashes between writers. All text is UTF-8.
// Two implementations: SqliteServiceStore (one file, one instance, the embedded default) and
// PostgresServiceStore (one database shared by several instances, which also carries what they
// must agree on: the guess and rate counters, the push streams, the sweep's turn).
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
        std::string pubkey;  // base64 of the device's sealing key; empty when it never published one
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
        // Sealed by the page to the device: the text is base64 ciphertext, the file is encrypted,
        // `envelope` (base64) opens it and `thumbHash` names its encrypted thumbnail (may be empty).
        bool sealed = false;
        std::string envelope;
        std::string thumbHash;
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
    virtual ~ServiceStore() = default;
    ServiceStore(const ServiceStore&) = delete;
    ServiceStore& operator=(const ServiceStore&) = delete;

    // The embedded SQLite file under the data folder when `databaseUrl` is empty, else the
    // PostgreSQL database it names (a libpq connection URI) through at most `connections`
    // connections. Not yet opened.
    static std::unique_ptr<ServiceStore> create(const std::string& databaseUrl, int connections);
    // Opens the store (creating or upgrading its tables); `dataDir` holds the SQLite file. False
    // with a reason in error().
    virtual bool open(const std::string& dataDir) = 0;
    virtual std::string error() const = 0;

    // Every write below reports whether it reached the file: a full disk or an I/O error is an
    // answer the caller turns into an error reply, never a success and never an endless retry.

    // The device with this identifier, registering it with a new, unused 8-digit express
    // number when it is new. Nothing when the store cannot be written.
    [[nodiscard]] virtual std::optional<Device> registerDevice(const std::string& devid, int64_t now) = 0;
    virtual std::optional<Device> deviceByDevid(const std::string& devid) = 0;
    // By the system number or, case-insensitively, the personal one.
    virtual std::optional<Device> deviceByNumber(const std::string& number) = 0;
    virtual std::optional<Device> deviceByPushToken(const std::string& token) = 0;
    enum class TokeyResult { Ok, Taken, TooSoon, Failed };
    // Gives the device the personal number in one transaction: the check that nobody else holds
    // it (case-insensitively), the once-per-interval rule and the change itself, so two phones
    // asking for the same number at once get one yes and one Taken.
    [[nodiscard]] virtual TokeyResult claimTokey(const std::string& devid, const std::string& tokey,
                                                 int64_t now, int64_t minIntervalSeconds) = 0;
    [[nodiscard]] virtual bool setPermit(const std::string& devid, const std::string& permit) = 0;
    // Binds `token` to this device only (it leaves any other device); empty unbinds.
    [[nodiscard]] virtual bool setPushToken(const std::string& devid, const std::string& token) = 0;
    // The device's sealing key as it published it (base64), replacing the one before.
    [[nodiscard]] virtual bool setPubkey(const std::string& devid, const std::string& pubkey) = 0;

    // Stores the message, filling id, shortCode and receipt. The random codes are drawn again a
    // few times when they clash with an existing message; any other failure ends at once.
    [[nodiscard]] virtual bool insertMessage(Message& message) = 0;
    // The same, for a photo the phone commits: a phone that lost the answer to its commit (killed,
    // cut off) commits the same photo again, and the same file under the same name with the same
    // text, not yet deleted, is that photo, not a second one. Then `message` becomes the stored one.
    [[nodiscard]] virtual bool insertPhoneMessageOnce(Message& message) = 0;
    virtual std::optional<Message> messageById(int64_t id) = 0;
    virtual std::optional<Message> messageByShortCode(const std::string& code) = 0;
    // Messages for the phone with ids above `afterId` that it has not deleted, oldest first.
    virtual std::vector<Message> newMessagesFor(const std::string& toid, int64_t afterId, int limit) = 0;
    // Marks the listed messages of that number (received ones only) as deleted; answers how many
    // changed. Ids of other numbers and ids deleted before are ignored.
    // Nothing when the change could not be written.
    [[nodiscard]] virtual std::optional<int> deleteMessages(const std::string& toid,
                                                            const std::vector<int64_t>& ids, int64_t now) = 0;
    virtual int pendingCount(const std::string& toid) = 0;
    virtual std::optional<Message> latestPending(const std::string& toid) = 0;
    // Messages the phone sent from itself, newest first.
    virtual std::vector<Message> phoneMessages(const std::string& toid, int limit) = 0;
    // Delivery state by receipt: nothing for an unknown receipt.
    virtual std::optional<Message> messageByReceipt(const std::string& receipt) = 0;

    // `bytes` random bytes from the system's generator as lower-case hexadecimal digits.
    static std::string randomHex(int bytes);

    [[nodiscard]] virtual bool upsertFile(const File& file, int64_t now) = 0;
    virtual std::optional<File> fileByHash(const std::string& hash) = 0;

    // Retention. Messages the phone deleted (delivered) or sent itself before `before` lose their
    // text and their file references (the file, its sealed envelope and thumbnail); answers how
    // many, or nothing on a write failure.
    [[nodiscard]] virtual std::optional<int> purgeMessagesBefore(int64_t before) = 0;
    // Files stored before `before` that no message refers to any more, as its file or its
    // encrypted thumbnail.
    virtual std::vector<std::string> orphanFiles(int64_t before, int limit) = 0;
    [[nodiscard]] virtual bool deleteFile(const std::string& hash) = 0;

    [[nodiscard]] virtual bool createPushToken(const std::string& token, int64_t now) = 0;
    virtual bool pushTokenExists(const std::string& token) = 0;

    [[nodiscard]] virtual bool insertFeedback(const Feedback& feedback) = 0;
    virtual int feedbackCount() = 0;

    // What several instances of the service share besides rows. The one-file store serves one
    // instance, so its answers are the ones of a single process: nothing shared, every job its own.
    virtual bool sharedByInstances() const { return false; }
    // Counts `weight` against `key` of `scope` in a sliding window of `windowSeconds` when it keeps
    // the total within `limit` (the rate counters); nothing when the store could not answer.
    virtual std::optional<bool> countEvent(const std::string& /*scope*/, const std::string& /*key*/,
                                           int64_t /*now*/, int64_t /*windowSeconds*/, int64_t /*limit*/,
                                           int64_t /*weight*/) {
        return std::nullopt;
    }
    // Forgets counted events older than `before` (the longest window is a day); the sweep calls it.
    virtual void forgetCountsBefore(int64_t /*before*/) {}
    // The guess counters: seconds an attempt on any of `keys` must still wait, and a failure
    // recorded against each key (back-off doubling past `freeFailures` up to `maxBackoff`).
    virtual std::optional<int64_t> guessWait(const std::vector<std::string>& /*keys*/, int64_t /*now*/) {
        return std::nullopt;
    }
    virtual bool guessFail(const std::vector<std::string>& /*keys*/, int64_t /*now*/, int /*freeFailures*/,
                           int64_t /*windowSeconds*/, int64_t /*maxBackoffSeconds*/) {
        return false;
    }
    // Runs `body` unless another instance runs the job of that name right now; false when it was
    // skipped for that reason or the lock could not be asked for.
    virtual bool exclusive(const std::string& job, const std::function<void()>& body) = 0;

    // Thumbnail jobs. A stored picture's thumbnail is one job, made once by whichever instance
    // claims it: the one that took the upload, or any other for a job that one left (it died, or
    // its workers were too busy to take it). The one-file store serves one process: every job is
    // its own and nothing is ever left to another.
    // Records the job of a stored file; a file whose job exists (done or not) keeps it.
    [[nodiscard]] virtual bool addThumbnailJob(const std::string& /*hash*/, int64_t /*now*/) { return true; }
    // Claims that file's job; false when it is done or another instance that is alive holds it.
    virtual bool claimThumbnailJob(const std::string& /*hash*/, int64_t /*now*/) { return true; }
    // Claims a job recorded before `recordedBefore` that nobody works on (never claimed, or left by
    // an instance that is gone) and answers its file.
    virtual std::optional<std::string> claimLeftoverThumbnailJob(int64_t /*now*/,
                                                                 int64_t /*recordedBefore*/) {
        return std::nullopt;
    }
    // Records a claimed job done and, when `made`, the file's thumbnail, in one transaction; false
    // when that could not be written or the claim was taken over meanwhile (the other instance
    // records it then).
    virtual bool finishThumbnailJob(const std::string& hash, bool made, int64_t now) = 0;

    // Push streams across instances. An instance records every stream it holds; past `perToken`
    // streams of a token the oldest, wherever it is held, is told to close.
    virtual void openStream(const std::string& /*token*/, int64_t /*streamId*/, int /*perToken*/) {}
    virtual void closeStream(int64_t /*streamId*/) {}

    // What other instances did, heard on the store's own channel. Called on a thread of the
    // store's; never on an I/O thread.
    class Events {
    public:
        virtual ~Events() = default;
        // `pushToken` is the one the phone had when the message was stored (empty: none).
        virtual void messageArrived(const std::string& toid, int64_t id, const std::string& pushToken) = 0;
        virtual void messagesDelivered(const std::string& toid) = 0;
        virtual void closeStream(int64_t streamId) = 0;
        // The channel was lost and is back: whatever was said meanwhile is lost, so every stream pulls.
        virtual void resync() = 0;
    };
    // Starts hearing other instances (a store shared by instances only); `events` outlives the store's use.
    virtual void listen(Events* /*events*/) {}
    virtual void stopListening() {}
};

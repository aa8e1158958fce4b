#pragma once

#include <mutex>

#include "ServiceStore.h"
#include "lib/sqlite/SqlStatement.h"

struct sqlite3;

// The store in one SQLite file under the data folder, for one instance of the service. Every
// write is committed before the call returns (WAL, synchronous=FULL). One connection guarded by
// one mutex: one machine's traffic is small and this keeps every multi-statement change atomic
// without further ceremony.
class SqliteServiceStore final : public ServiceStore {
public:
    SqliteServiceStore() = default;
    ~SqliteServiceStore() override;

    bool open(const std::string& dataDir) override;
    std::string error() const override;
    [[nodiscard]] std::optional<Device> registerDevice(const std::string& devid, int64_t now) override;
    std::optional<Device> deviceByDevid(const std::string& devid) override;
    std::optional<Device> deviceByNumber(const std::string& number) override;
    std::optional<Device> deviceByPushToken(const std::string& token) override;
    [[nodiscard]] TokeyResult claimTokey(const std::string& devid, const std::string& tokey, int64_t now,
                                         int64_t minIntervalSeconds) override;
    [[nodiscard]] bool setPermit(const std::string& devid, const std::string& permit) override;
    [[nodiscard]] bool setPushToken(const std::string& devid, const std::string& token) override;
    [[nodiscard]] bool setPubkey(const std::string& devid, const std::string& pubkey) override;
    [[nodiscard]] bool insertMessage(Message& message) override;
    [[nodiscard]] bool insertPhoneMessageOnce(Message& message) override;
    std::optional<Message> messageById(int64_t id) override;
    std::optional<Message> messageByShortCode(const std::string& code) override;
    std::vector<Message> newMessagesFor(const std::string& toid, int64_t afterId, int limit) override;
    [[nodiscard]] std::optional<int> deleteMessages(const std::string& toid, const std::vector<int64_t>& ids,
                                                    int64_t now) override;
    int pendingCount(const std::string& toid) override;
    std::optional<Message> latestPending(const std::string& toid) override;
    std::vector<Message> phoneMessages(const std::string& toid, int limit) override;
    std::optional<Message> messageByReceipt(const std::string& receipt) override;
    [[nodiscard]] bool upsertFile(const File& file, int64_t now) override;
    std::optional<File> fileByHash(const std::string& hash) override;
    [[nodiscard]] std::optional<int> purgeMessagesBefore(int64_t before) override;
    std::vector<std::string> orphanFiles(int64_t before, int limit) override;
    [[nodiscard]] bool deleteFile(const std::string& hash) override;
    [[nodiscard]] bool createPushToken(const std::string& token, int64_t now) override;
    bool pushTokenExists(const std::string& token) override;
    [[nodiscard]] bool insertFeedback(const Feedback& feedback) override;
    int feedbackCount() override;

    bool exclusive(const std::string& job, const std::function<void()>& body) override;
    bool finishThumbnailJob(const std::string& hash, bool made, int64_t now) override;

    static constexpr const char* kFileName = "service.sqlite";

private:
    bool exec(const char* sql);
    // Brings a file of an earlier version up to this one.
    bool upgrade();
    // BEGIN IMMEDIATE … COMMIT around `body`; rolled back when it or the commit fails.
    template <typename Body>
    bool transaction(Body body);
    std::optional<Device> deviceWhere(const char* where, const std::string& arg);
    std::optional<Message> messageWhere(const char* where, const std::string& arg);
    bool insertMessageLocked(Message& message);

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::mutex jobsMutex_;
    std::string error_;
};

#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceStore.h"

struct pg_conn;
struct pg_result;

// The store in one PostgreSQL database shared by several instances of the service. Every call
// borrows a connection of a small pool and blocks on it, so it runs on the service's worker
// threads, never on an I/O thread. Changes other instances must hear of (a new message, messages
// delivered, a push stream to close) are announced with NOTIFY inside the transaction that commits
// them; each instance LISTENs on one connection of its own, driven by a thread that sleeps in
// poll() on the connection's socket and a wake-up descriptor, never on a timer.
class PostgresServiceStore final : public ServiceStore {
public:
    // `url` is a libpq connection string or URI; `connections` the size of the pool.
    PostgresServiceStore(std::string url, int connections);
    ~PostgresServiceStore() override;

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

    bool sharedByInstances() const override { return true; }
    std::optional<bool> countEvent(const std::string& scope, const std::string& key, int64_t now,
                                   int64_t windowSeconds, int64_t limit, int64_t weight) override;
    void forgetCountsBefore(int64_t before) override;
    std::optional<int64_t> guessWait(const std::vector<std::string>& keys, int64_t now) override;
    bool guessFail(const std::vector<std::string>& keys, int64_t now, int freeFailures, int64_t windowSeconds,
                   int64_t maxBackoffSeconds) override;
    bool exclusive(const std::string& job, const std::function<void()>& body) override;
    [[nodiscard]] bool addThumbnailJob(const std::string& hash, int64_t now) override;
    bool claimThumbnailJob(const std::string& hash, int64_t now) override;
    std::optional<std::string> claimLeftoverThumbnailJob(int64_t now, int64_t recordedBefore) override;
    bool finishThumbnailJob(const std::string& hash, bool made, int64_t now) override;
    void openStream(const std::string& token, int64_t streamId, int perToken) override;
    void closeStream(int64_t streamId) override;
    void listen(Events* events) override;
    void stopListening() override;

    // This instance's name on the notification channel (random, new at every start).
    const std::string& instance() const { return instance_; }
    // The schema version this build writes.
    static int schemaVersion();

    class Session;

private:
    pg_conn* acquire();
    void release(pg_conn* conn);
    // Runs `work` on a pooled connection. A connection found broken before anything was done on
    // it (the database restarted while it lay idle) is reset and the work tried once more.
    template <typename Work>
    auto withSession(Work work);
    void setError(const std::string& text) const;
    bool migrate(pg_conn* conn);
    void listenLoop();
    void dispatch(const std::string& payload);

    std::string url_;
    std::string instance_;
    int maxConnections_;
    std::mutex poolMutex_;
    std::condition_variable poolCv_;
    std::vector<pg_conn*> idle_;
    int open_ = 0;

    mutable std::mutex errorMutex_;
    mutable std::string error_;

    Events* events_ = nullptr;
    std::thread listener_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
};

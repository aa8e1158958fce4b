#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback file host for the attachment tests, in the test process. Files are registered by path;
// a GET streams the file, honouring "Range" (206), and can be told to drop the connection after
// some bytes once, or to hold the body back until released. Every request's path and headers are
// recorded when it arrives.
class AttachmentTestServer {
public:
    struct Recorded {
        std::string path;
        httplib::Headers headers;
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };

    AttachmentTestServer();
    ~AttachmentTestServer();

    void addFile(const std::string& path, QByteArray body);
    // The next `times` responses for `path` send `bytes` bytes of the body each and then drop the
    // connection.
    void dropAfter(const std::string& path, size_t bytes, int times);
    // Requests for `path` send `bytes` bytes and then wait until release() (or the server's end).
    void holdAfter(const std::string& path, size_t bytes);
    void release();

    QUrl url(const QString& path) const;
    std::vector<Recorded> requests() const;
    size_t requestCount(const std::string& path) const;
    // Bytes of body handed to the socket for `path`, over all requests.
    size_t bytesSent(const std::string& path) const;
    // Requests whose handler has returned (the connection was answered or broken).
    int finishedCount() const { return finished_.load(); }

private:
    struct File {
        QByteArray body;
        size_t dropAfter = SIZE_MAX;
        size_t dropBytes = 0;
        int dropTimes = 0;
        size_t holdAfter = SIZE_MAX;
        size_t sent = 0;
    };

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool releasedFlag_ = false;
    std::map<std::string, File> files_;
    std::vector<Recorded> requests_;
    std::atomic<int> finished_{0};
};

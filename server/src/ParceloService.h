#pragma once

#include "ServiceContext.h"
#include "ServiceOptions.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class HttpRouter;
class HttpServer;
class PhoneApi;
class WebApi;
class PushChannel;

// The reference service on one port: the signed service API, the upload and feedback hosts, the
// push channel, the files it hands out and the web front end. start() binds and serves on threads
// of its own; stop() closes the push streams and ends every connection.
class ParceloService {
public:
    explicit ParceloService(ServiceOptions options);
    ~ParceloService();
    ParceloService(const ParceloService&) = delete;
    ParceloService& operator=(const ParceloService&) = delete;

    bool start(std::string* error);
    void stop();

    int port() const { return port_; }
    // "http://host:port" of the listening socket ("https://" when it speaks TLS).
    std::string baseUrl() const;
    ServiceContext& context() { return *ctx_; }
    // The longest one tick of keep-alives to the push streams has held an I/O thread.
    double longestKeepAliveTickMs() const;
    double longestKeepAliveTickCpuMs() const;

private:
    void installFiles();

    std::unique_ptr<ServiceContext> ctx_;
    std::unique_ptr<HttpRouter> router_;
    std::unique_ptr<HttpServer> server_;
    std::unique_ptr<PhoneApi> phone_;
    std::unique_ptr<WebApi> web_;
    std::unique_ptr<PushChannel> push_;
    // Runs the retention sweep every few minutes until stop().
    std::thread sweeper_;
    std::mutex sweepMutex_;
    std::condition_variable sweepCv_;
    bool stopping_ = false;
    int port_ = 0;
    bool started_ = false;
};

#pragma once

#include "ParceloService.h"
#include "protocol/ParameterSet.h"
#include "protocol/RequestGenerator.h"

#include <httplib.h>

#include <QString>

#include <atomic>
#include <memory>
#include <string>

// A reference service on a free loopback port with its data in a fresh temporary folder and a
// clock the test moves by hand. Requests go over real sockets.
class ServiceHarness {
public:
    static constexpr int64_t kStartTime = 1765540000;

    explicit ServiceHarness(ServiceOptions options = {});
    ~ServiceHarness();

    void start();
    void stop();
    // Stops and starts again on the same port with the same data.
    void restart();

    ParceloService& service() { return *service_; }
    ServiceContext& context() { return service_->context(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    const std::string& dataDir() const { return options_.dataDir; }

    std::atomic<int64_t> now{kStartTime};

    // The common members the phone sends, with _t as the phone estimates it (our time + 10 s).
    ParameterSet common(const QString& devid, const QString& method) const;
    // Signs `params`, sends GET /intf.php and deciphers the reply.
    RequestGenerator::Reply call(const ParameterSet& params);
    // Sends a query string as it stands.
    httplib::Result getRaw(const std::string& pathAndQuery);
    // Registers the device and answers its express number.
    std::string registerDevice(const QString& devid);
    // A fresh client on the service.
    std::unique_ptr<httplib::Client> client() const;

private:
    ServiceOptions options_;
    std::unique_ptr<ParceloService> service_;
    int port_ = 0;
};

// Device identifiers for tests: 32 upper-case hex digits.
QString testDevid(int n);

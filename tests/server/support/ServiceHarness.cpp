#include "support/ServiceHarness.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

ServiceHarness::ServiceHarness(ServiceOptions options) : options_(std::move(options)) {
    if (options_.dataDir.empty()) options_.dataDir = TestSupport::makeTempDir("parcelo-service").toStdString();
    options_.port = 0;
    options_.clock = [this] { return now.load(); };
    start();
}

ServiceHarness::~ServiceHarness() { stop(); }

void ServiceHarness::start() {
    ServiceOptions o = options_;
    o.port = port_;
    service_ = std::make_unique<ParceloService>(o);
    std::string error;
    if (!service_->start(&error)) {
        ADD_FAILURE() << "service did not start: " << error;
        return;
    }
    port_ = service_->port();
}

void ServiceHarness::stop() {
    if (service_) service_->stop();
    service_.reset();
}

void ServiceHarness::restart() {
    stop();
    start();
}

ParameterSet ServiceHarness::common(const QString& devid, const QString& method) const {
    return RequestGenerator::genPhoneParams(devid, method, now.load() + 10);
}

std::unique_ptr<httplib::Client> ServiceHarness::client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_connection_timeout(10);
    c->set_read_timeout(30);
    return c;
}

httplib::Result ServiceHarness::getRaw(const std::string& pathAndQuery) { return client()->Get(pathAndQuery); }

RequestGenerator::Reply ServiceHarness::call(const ParameterSet& params) {
    const QString url = RequestGenerator::genSignedUrl(QStringLiteral("/intf.php"), params);
    auto res = getRaw(url.toStdString());
    if (!res) {
        ADD_FAILURE() << "no reply from the service";
        return {};
    }
    return RequestGenerator::decodeReply(QByteArray::fromStdString(res->body));
}

std::string ServiceHarness::registerDevice(const QString& devid) {
    const auto reply = call(common(devid, QStringLiteral("Main.regDevice")));
    EXPECT_EQ(reply.code, 0);
    return reply.data()["toid"].toText().toStdString();
}

QString testDevid(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')).toUpper(); }

#include "support/ServiceHarness.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <QRandomGenerator>

#include <cstdlib>

namespace {
// With PARCELO_TEST_DATABASE_SERVER (a libpq URI of a PostgreSQL server's maintenance database, as
// the cluster tests pass it) every harness runs on a fresh database of its own on that server, so
// the same tests check the PostgreSQL store; without it, on the SQLite file as always.
std::string freshDatabase() {
    const char* server = std::getenv("PARCELO_TEST_DATABASE_SERVER");
    if (!server || !*server) return {};
    const std::string name = "parcelo_test_" + ServiceStore::randomHex(8);
    PGconn* conn = PQconnectdb(server);
    PGresult* r = PQexec(conn, ("CREATE DATABASE " + name).c_str());
    const bool made = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!made) ADD_FAILURE() << "cannot create a test database: " << PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
    if (!made) return {};
    // The same server, the new database: the path of the URI names the database.
    std::string url = server;
    const size_t path = url.find('/', url.find("//") + 2);
    const size_t query = url.find('?', path);
    return url.substr(0, path + 1) + name + (query == std::string::npos ? std::string() : url.substr(query));
}
}  // namespace

ServiceHarness::ServiceHarness(ServiceOptions options) : options_(std::move(options)) {
    if (options_.dataDir.empty()) options_.dataDir = TestSupport::makeTempDir("parcelo-service").toStdString();
    if (options_.databaseUrl.empty()) options_.databaseUrl = freshDatabase();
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

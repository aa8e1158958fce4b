// Texts and files sent through the web API reach the `parcelo` program through a proxy that breaks
// exchanges on purpose (dropped connections, HTML error pages, answers cut inside their headers or
// bodies, a stall past the time-out). Every message must be stored exactly once, every file fetched
// byte-equal into the folder given to `get --to`, every receipt must read "delivered", the store
// must be whole and its pending-deletion log empty.
//
// PARCELO_FAULT_SEED picks the faults (the seed of a failed run is printed, so it can be replayed);
// PARCELO_EXACTLY_ONCE_MESSAGES sets the number of messages (scripts/exactly-once-long.sh sends 1,000).
#include "ParceloService.h"
#include "support/FaultProxy.h"
#include "support/ProgramRun.h"
#include "support/WebSender.h"
#include "TestSupport.h"

#include "lib/json/JsonReader.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>

namespace {

using CliRun = ProgramRun;

struct Sent {
    int64_t msgID = 0;
    std::string receipt;
    QString content;
    QString fileName;
    QByteArray data;  // empty: a text alone
};

uint64_t envNumber(const char* name, uint64_t fallback) {
    const QByteArray value = qgetenv(name);
    bool ok = false;
    const qulonglong number = value.toULongLong(&ok);
    return ok ? number : fallback;
}

// Names a sender may choose to hurt the receiver's folder.
const char* const kHostileNames[] = {
    "../../escape.bin", "dir/inside.txt", "/etc/absolute.conf", ".bash_login", "-rf", "名 字 with spaces.txt",
    "\u202Egpj.exe", "tab\tand\x01control.dat", "report.pdf",
};
// Texts that are awkward to carry: markup, quotes, entities, right-to-left, a long line.
const char* const kHostileTexts[] = {
    "<script>alert(1)</script>", "\"quoted\" & 'single' &amp; entity", "مرحبا bidi \u202E override", "line\nbreaks\r\nand\ttabs",
};

QByteArray fileData(std::mt19937_64& random, qint64 size) {
    QByteArray data(size, '\0');
    for (qint64 i = 0; i < size; ++i) data[i] = static_cast<char>(random() & 0xff);
    return data;
}

}  // namespace

class ExactlyOnce : public ::testing::Test {
protected:
    void SetUp() override {
        seed = envNumber("PARCELO_FAULT_SEED", 20261213);
        messages = static_cast<int>(envNumber("PARCELO_EXACTLY_ONCE_MESSAGES", 120));
        std::printf("fault seed=%llu messages=%d\n", static_cast<unsigned long long>(seed), messages);
        FaultProxy::Mix mix;
        mix.drop = 6;
        mix.errorPage = 6;
        mix.cutHeaders = 6;
        mix.cutBody = 8;
        mix.stall = 10;
        // A stall costs a whole time-out (30 s for a service call), so their number is bounded.
        mix.stallBudget = static_cast<int>(envNumber("PARCELO_FAULT_STALLS", 1));
        mix.stallOnlyUnder = "/intf.php";
        proxy = std::make_unique<FaultProxy>(seed, mix);
        ASSERT_NE(proxy->port(), 0);

        ServiceOptions options;
        options.port = 0;
        options.dataDir = TestSupport::makeTempDir(QStringLiteral("parcelo-once-service")).toStdString();
        options.publicUrl = "http://" + proxy->hostAndPort();
        // The run sends far more than a person would; the limits are not what is tested here.
        options.webSendsPerMinute = 0;
        options.deviceRequestsPerMinute = 0;
        options.registrationsPerHour = 0;
        options.uploadsPerMinute = 0;
        service = std::make_unique<ParceloService>(options);
        std::string error;
        ASSERT_TRUE(service->start(&error)) << error;
        proxy->setUpstream("127.0.0.1", service->port());
        home = TestSupport::makeTempDir(QStringLiteral("parcelo-once-home"));
        target = TestSupport::makeTempDir(QStringLiteral("parcelo-once-target"));
    }

    void TearDown() override {
        if (HasFailure()) std::printf("replay with PARCELO_FAULT_SEED=%llu\n", static_cast<unsigned long long>(seed));
        proxy.reset();
        if (service) service->stop();
    }

    CliRun parcelo(const QStringList& arguments) {
        const QString proxyHost = QString::fromStdString(proxy->hostAndPort());
        QProcessEnvironment environment;
        environment.insert("ORVIX_PARCELO_UPLOAD_HOST", proxyHost);
        return runParcelo(QStringList{"--home", home, "--service-host", proxyHost} + arguments, environment);
    }

    // Runs a command until it succeeds; the faults make some runs fail, which is the point.
    CliRun untilSuccess(const QStringList& arguments, int* failures, int attempts = 40) {
        CliRun run;
        for (int i = 0; i < attempts; ++i) {
            run = parcelo(arguments);
            if (run.status == 0) return run;
            ++*failures;
        }
        return run;
    }

    // Straight to the service, past the proxy: the sender's side is not under test.
    Sent send(const QString& toid, const QString& content, const QString& fileName, const QByteArray& data) {
        // An empty file is no attachment here: such a message is a text alone.
        const WebSent web = sendFromWeb(service->port(), toid, content, data.isEmpty() ? QString() : fileName, data);
        return Sent{web.msgID, web.receipt, content, fileName, data};
    }

    std::map<std::string, std::string> receiptStates(const std::vector<Sent>& sent) {
        std::map<std::string, std::string> states;
        httplib::Client client("127.0.0.1", service->port());
        for (size_t from = 0; from < sent.size(); from += 100) {
            std::string list;
            for (size_t i = from; i < std::min(sent.size(), from + 100); ++i) list += (list.empty() ? "" : ",") + sent[i].receipt;
            auto reply = client.Get("/api/status?receipts=" + list);
            if (!reply) continue;
            const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object()["states"].toObject();
            for (auto it = object.begin(); it != object.end(); ++it) states[it.key().toStdString()] = it.value().toString().toStdString();
        }
        return states;
    }

    uint64_t seed = 0;
    int messages = 0;
    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<ParceloService> service;
    QString home;
    QString target;
};

TEST_F(ExactlyOnce, EveryMessageStoredOnceAndEveryFileByteEqualThroughABreakingProxy) {
    const auto started = std::chrono::steady_clock::now();
    int failedRuns = 0;
    ASSERT_EQ(untilSuccess({"register"}, &failedRuns).status, 0);
    const CliRun number = untilSuccess({"number"}, &failedRuns);
    const QString toid = number.out.trimmed().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), -1);
    ASSERT_FALSE(toid.isEmpty()) << number.out.toStdString();

    std::mt19937_64 random(seed);
    const qint64 sizes[] = {1, 1000, 65537, 300000, 2 * 1024 * 1024 + 17};
    std::vector<Sent> sent;
    for (int i = 0; i < messages; ++i) {
        const bool withFile = i % 3 != 0;
        const QString content = i % 4 == 0 ? QString::fromUtf8(kHostileTexts[(i / 4) % std::size(kHostileTexts)]) + QString(" #%1").arg(i)
                                           : QStringLiteral("message %1").arg(i);
        const QString name = QString::fromUtf8(kHostileNames[i % std::size(kHostileNames)]);
        const QByteArray data = withFile ? fileData(random, sizes[(i / 3) % std::size(sizes)]) : QByteArray();
        sent.push_back(send(toid, content, name, data));
        ASSERT_GT(sent.back().msgID, 0) << "message " << i << " was not accepted";
    }

    // Pull until a run finds nothing new and has every deletion sent.
    bool settled = false;
    for (int round = 0; round < 40 + messages && !settled; ++round) {
        const CliRun pulled = parcelo({"pull"});
        if (pulled.status != 0) {
            ++failedRuns;
            continue;
        }
        settled = pulled.out.contains(QStringLiteral("no new messages")) &&
                  !pulled.err.contains("could not be sent");
    }
    ASSERT_TRUE(settled);

    const CliRun listed = untilSuccess({"list", "--json"}, &failedRuns);
    ASSERT_EQ(listed.status, 0);
    std::map<int64_t, int> seen;
    std::map<int64_t, QJsonObject> stored;
    for (const QString& line : listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        const int64_t id = object["id"].toInteger();
        ++seen[id];
        stored[id] = object;
    }
    int lost = 0;
    int doubled = 0;
    int unequal = 0;
    for (const Sent& s : sent) {
        if (seen[s.msgID] == 0) ++lost;
        if (seen[s.msgID] > 1) ++doubled;
    }
    EXPECT_EQ(seen.size(), sent.size());
    for (const Sent& s : sent) {
        if (seen[s.msgID] == 0) continue;
        EXPECT_EQ(stored[s.msgID]["text"].toString(), s.content) << s.msgID;
    }

    // Every file through `get --to`, which places it inside the folder under a harmless name.
    for (const Sent& s : sent) {
        if (s.data.isEmpty() || seen[s.msgID] == 0) continue;
        const CliRun got = untilSuccess({"get", QString::number(s.msgID), "--to", target}, &failedRuns);
        ASSERT_EQ(got.status, 0) << got.err.toStdString();
        const QString path = got.out.trimmed();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(target).absolutePath()) << path.toStdString();
        EXPECT_FALSE(QFileInfo(path).fileName().startsWith(QLatin1Char('.'))) << path.toStdString();
        EXPECT_FALSE(QFileInfo(path).fileName().startsWith(QLatin1Char('-'))) << path.toStdString();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != s.data) ++unequal;
    }
    // Nothing landed anywhere else under the folder.
    QDirIterator everything(target, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    int entries = 0;
    while (everything.hasNext()) {
        everything.next();
        EXPECT_TRUE(everything.fileInfo().isFile()) << everything.filePath().toStdString();
        ++entries;
    }
    EXPECT_EQ(entries, static_cast<int>(std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return !s.data.isEmpty(); })));

    const std::map<std::string, std::string> states = receiptStates(sent);
    int undelivered = 0;
    for (const Sent& s : sent) {
        auto it = states.find(s.receipt);
        if (it == states.end() || it->second != "delivered") ++undelivered;
    }

    // The store is whole and owes the service no deletion.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(home + "/Documents/CoreDataMessages.sqlite").constData(), &db,
                              SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    auto scalar = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return value;
    };
    const std::string integrity = scalar("PRAGMA integrity_check");
    const std::string pendingDeletions = scalar("SELECT COUNT(*) FROM DeletedMsgLog");
    sqlite3_close(db);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("messages=%d lost=%d doubled=%d unequal=%d undelivered=%d pending_deletions=%s integrity=%s "
                "failed_cli_runs=%d proxy_connections=%d seconds=%.1f\n",
                messages, lost, doubled, unequal, undelivered, pendingDeletions.c_str(), integrity.c_str(), failedRuns,
                proxy->connections(), seconds);
    for (const auto& [name, count] : proxy->injected()) std::printf("injected_%s=%d\n", name.c_str(), count);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(unequal, 0);
    EXPECT_EQ(undelivered, 0);
    EXPECT_EQ(pendingDeletions, "0");
    EXPECT_EQ(integrity, "ok");
    // The proxy did break things; a run without faults would prove nothing.
    int injected = 0;
    for (const auto& [name, count] : proxy->injected()) injected += count;
    EXPECT_GT(injected, 0);
}

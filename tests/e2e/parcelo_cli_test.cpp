/*
 * Runs the parcelo binary as a child process against an in-process FakeService and checks its exit
 * status, its standard output and error, and the requests the service recorded. SetUp gives each
 * test a fresh temporary home and default success answers for registration, fetch, deletion and
 * the two settings methods; tests replace answers before calling parcelo. The parcelo helper
 * builds an environment that pins the hardware address, so every request should carry one devid.
 * TearDown checks that devid and the fake service's logged problems for every recorded request.
 * Parameterized suites reuse the fixture, and one test forks the program onto a pseudo-terminal to
 * interrupt a download with SIGINT.
 */
#include "support/FakeService.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>

#include <httplib.h>

#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {
// Method names the fake service answers and files requests under; counts and requestsFor below
// look requests up by these.
const QString kTime = QStringLiteral("Main.getServerTimestamp");
const QString kRegister = QStringLiteral("Main.regDevice");
const QString kFetch = QStringLiteral("Main.getNewMsg");
const QString kDelete = QStringLiteral("Main.delMultiMsg");
const QString kToKey = QStringLiteral("Main.updateTokey");
const QString kPermit = QStringLiteral("Main.updatePermit");
// MD5("0A:0A:1B:2C:3D:4E:5FB:"), upper-cased: the identifier of the address the tests pin.
const QString kDevID = QStringLiteral("19EDCC6A33053413F1423ACC370E63B0");

// Result of one run: status stays -1 when the process did not start, did not finish in time, or
// ended by a signal.
struct CliRun {
    int status = -1;
    QString out;
    QString err;
    // Empty pieces are dropped, so the trailing newline of the last line adds no extra entry.
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// Finds a loopback port with no listener: it binds an ephemeral port, reads its number, then
// closes the listener, so the tests expect a connection there to be refused.
QString closedHost() {
    QTcpServer probe;
    // With no port given, QTcpServer binds a free port chosen by the system.
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("127.0.0.1:%1").arg(port);
}
}  // namespace

// Drives the `parcelo` program as a child process against a fake service in this process.
class ParceloCliTest : public ::testing::Test {
protected:
    // Each test gets its own home directory, so a stored profile or config.ini never carries over
    // between tests; registration answers with toid 30001 and fetch with an empty list unless a
    // test says otherwise.
    void SetUp() override {
        home = TestSupport::makeTempDir(QStringLiteral("parcelo-cli"));
        service.answer(kRegister, FakeService::reply(0, R"({"toid":"30001"})"));
        service.answer(kFetch, FakeService::reply(0, "[]"));
        service.answer(kDelete, FakeService::reply(0));
        service.answer(kToKey, FakeService::reply(0));
        service.answer(kPermit, FakeService::reply(0));
    }
    // Every recorded request must have parsed without problems and, except the timestamp query,
    // carry the devid of the pinned address; a test that registers another device clears the
    // requests before this runs.
    void TearDown() override {
        for (const auto& request : service.requests()) {
            SCOPED_TRACE(request.rawQuery.toStdString());
            EXPECT_TRUE(request.problems.isEmpty()) << request.problems.join("; ").toStdString();
            if (request.method() != kTime) {
                EXPECT_EQ(request.value("devid"), kDevID);
            }
        }
    }

    // Starts from the system environment but drops the home and service-host variables, so the
    // caller's shell cannot steer a run. --home always comes first, and withHost false leaves out
    // --service-host so a test can pass its own or test the config and environment fallbacks.
    CliRun parcelo(const QStringList& arguments, const QProcessEnvironment& extra = QProcessEnvironment(), bool withHost = true) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("ORVIX_PARCELO_HOME"));
        environment.remove(QStringLiteral("ORVIX_PARCELO_SERVICE_HOST"));
        environment.insert(QStringLiteral("ORVIX_PARCELO_HWADDR"), QStringLiteral("0A:1B:2C:3D:4E:5F"));
        // Applied after the pin, so a test can replace the address with a malformed or empty
        // value.
        for (const QString& key : extra.keys()) environment.insert(key, extra.value(key));
        process.setProcessEnvironment(environment);
        QStringList all{QStringLiteral("--home"), home};
        if (withHost) all << QStringLiteral("--service-host") << service.host();
        all << arguments;
        process.start(TestSupport::binaryPath(QStringLiteral("parcelo")), all);
        CliRun run;
        // The process gets 30 s to start and 120 s to finish; on either timeout it is killed and
        // reaped, a failure is recorded and status stays -1.
        if (!process.waitForStarted(30000) || !process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "parcelo did not run to its end: " << process.errorString().toStdString();
            return run;
        }
        // A crash or death by signal maps to -1, so assertions on 0, 1, 2 or 3 cannot match by
        // accident.
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Both channels are read only after exit, from what QProcess buffered during the run.
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // Lives as long as the fixture, so TearDown still sees every request of the test.
    FakeService service;
    QString home;
};

// The service sends ids 7, 9, 8, in that order, and only 9 has an attachment; the test follows the
// whole pull, then list, then a second pull.
TEST_F(ParceloCliTest, PullOnAFreshHomeRegistersStoresAndDeletes) {
    service.answer(kFetch, FakeService::reply(0, R"([
        {"msgid":"7","title":"第一","content":"a\nb","createtime":"1700000000","updatetime":"1700000000"},
        {"msgid":"9","title":"带附件","content":"file","createtime":"1700000100","updatetime":"1700000100",
         "fileurl":"http://files.example/r.pdf","filename":"report.pdf","filesize":"3145728","filetype":"pdf"},
        {"msgid":"8","content":"only text","createtime":"1700000050","updatetime":"1700000050"}])"));
    const CliRun pull = parcelo({QStringLiteral("pull")});
    ASSERT_EQ(pull.status, 0) << pull.err.toStdString();
    EXPECT_EQ(pull.out, QStringLiteral("3 new messages\n"));
    EXPECT_TRUE(pull.err.isEmpty()) << pull.err.toStdString();

    const auto requests = service.requests();
    // Five requests in this order: timestamp, registration, key offer, fetch, delete. The key
    // offer gets the fake service's unknown-method answer and the pull does not stop there.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method(), kTime);
    EXPECT_EQ(requests[1].method(), kRegister);
    // The new number offers its sealing key; this service does not know the method (errno 1),
    // and the pull goes on as it always did.
    EXPECT_EQ(requests[2].method(), QStringLiteral("Main.updatePubkey"));
    EXPECT_EQ(requests[2].value("toid"), QStringLiteral("30001"));
    // Only the length of the key is pinned, not its value.
    EXPECT_EQ(requests[2].value("pubkey").size(), 44);
    EXPECT_EQ(requests[3].method(), kFetch);
    EXPECT_EQ(requests[3].value("toid"), QStringLiteral("30001"));
    // A fresh home has no highest stored id, so the first fetch leaves out lastmsgid and asks for
    // everything.
    EXPECT_FALSE(requests[3].has("lastmsgid"));
    EXPECT_EQ(requests[4].method(), kDelete);
    // Sorted before comparing, so any order in msgidlist passes.
    QStringList deleted = requests[4].value("msgidlist").split(',');
    deleted.sort();
    EXPECT_EQ(deleted, (QStringList{"7", "8", "9"}));

    // What was stored, in the order of the message list.
    const CliRun list = parcelo({QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    const QStringList lines = list.outLines();
    ASSERT_EQ(lines.size(), 3);
    // list --json prints one JSON object per line; each line must parse on its own.
    std::vector<QJsonObject> objects;
    for (const QString& line : lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects.push_back(document.object());
    }
    // Stored order is 9, 8, 7: highest id first, not the order the service sent (7, 9, 8).
    EXPECT_EQ(objects[0]["id"].toInteger(), 9);
    EXPECT_EQ(objects[1]["id"].toInteger(), 8);
    EXPECT_EQ(objects[2]["id"].toInteger(), 7);
    EXPECT_EQ(objects[0]["title"].toString(), QStringLiteral("带附件"));
    EXPECT_EQ(objects[0]["time"].toInteger(), 1700000100);
    EXPECT_EQ(objects[0]["attachment"].toObject()["name"].toString(), QStringLiteral("report.pdf"));
    EXPECT_EQ(objects[0]["attachment"].toObject()["size"].toInteger(), 3145728);
    // 3145728 bytes is 3 × 1048576, shown with one decimal as 3.0MB.
    EXPECT_EQ(objects[0]["attachment"].toObject()["readableSize"].toString(), QStringLiteral("3.0MB"));
    EXPECT_EQ(objects[0]["attachment"].toObject()["url"].toString(), QStringLiteral("http://files.example/r.pdf"));
    // Message 8 had neither title nor file fields, and both come out as JSON null rather than
    // being left out.
    EXPECT_TRUE(objects[1]["title"].isNull());
    EXPECT_TRUE(objects[1]["attachment"].isNull());
    EXPECT_EQ(objects[2]["text"].toString(), QStringLiteral("a\nb"));

    // The plain listing: one line per message, tab-separated columns.
    const CliRun plain = parcelo({QStringLiteral("list")});
    ASSERT_EQ(plain.status, 0);
    const QStringList rows = plain.outLines();
    ASSERT_EQ(rows.size(), 3);
    // Five tab-separated columns; only id, title, text and attachment are checked here.
    const QStringList first = rows[0].split('\t');
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(first[0], QStringLiteral("9"));
    EXPECT_EQ(first[2], QStringLiteral("带附件"));
    EXPECT_EQ(first[4], QStringLiteral("report.pdf (3.0MB)"));
    // The newline in message 7's text "a\nb" becomes a space, so each message stays one row.
    EXPECT_EQ(rows[2].split('\t').value(3), QStringLiteral("a b"));

    // The next pull asks above the highest id, without registering again.
    service.clearRequests();
    service.answer(kFetch, FakeService::reply(0, "[]"));
    const CliRun again = parcelo({QStringLiteral("pull")});
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.out, QStringLiteral("no new messages\n"));
    EXPECT_EQ(service.count(kRegister), 0);
    ASSERT_EQ(service.count(kFetch), 1);
    // lastmsgid is the highest stored id, 9, not the id last in the fetch list, 8.
    EXPECT_EQ(service.requestsFor(kFetch)[0].value("lastmsgid"), QStringLiteral("9"));
}

// Delete answered with errno 1: the pull still exits 0 and prints a report on stderr. Id 5 is kept
// and sent by the next pull's delete, although that fetch returns nothing.
TEST_F(ParceloCliTest, FailedDeletionKeepsThePullSuccessfulAndIsSentByTheNextPull) {
    service.answer(kFetch, FakeService::reply(0, R"([{"msgid":"5","content":"x","createtime":"1","updatetime":"1"}])"));
    service.answer(kDelete, FakeService::reply(1));
    const CliRun pull = parcelo({QStringLiteral("pull")});
    ASSERT_EQ(pull.status, 0);
    EXPECT_EQ(pull.out, QStringLiteral("1 new message\n"));
    EXPECT_FALSE(pull.err.isEmpty());
    service.answer(kFetch, FakeService::reply(0, "[]"));
    service.answer(kDelete, FakeService::reply(0));
    const CliRun again = parcelo({QStringLiteral("pull")});
    ASSERT_EQ(again.status, 0);
    EXPECT_TRUE(again.err.isEmpty()) << again.err.toStdString();
    const auto deletions = service.requestsFor(kDelete);
    ASSERT_EQ(deletions.size(), 2u);
    // deletions[0] is the failed attempt from the first pull.
    EXPECT_EQ(deletions[1].value("msgidlist"), QStringLiteral("5"));
}

// register prints the tokey the service returns; number reads it from the profile, without
// registering again.
TEST_F(ParceloCliTest, RegisterAndNumberPrintTheNumberShownToTheOwner) {
    service.answer(kRegister, FakeService::reply(0, R"({"toid":"30001","tokey":"mykey"})"));
    const CliRun registered = parcelo({QStringLiteral("register")});
    ASSERT_EQ(registered.status, 0) << registered.err.toStdString();
    EXPECT_EQ(registered.out, QStringLiteral("mykey\n"));
    const CliRun number = parcelo({QStringLiteral("number")});
    ASSERT_EQ(number.status, 0);
    EXPECT_EQ(number.out, QStringLiteral("mykey\n"));
    EXPECT_EQ(service.count(kRegister), 1);  // the number was kept
}

// The answer given to updateTokey and the exact text expected after the "parcelo: " prefix.
struct RefusalCase {
    const char* name;
    QByteArray reply;
    const char* message;
};

class ParceloCliRefusalTest : public ParceloCliTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ParceloCliRefusalTest, RefusedNumberExitsWithStatusOneAndTheTableText) {
    service.answer(kToKey, GetParam().reply);
    const CliRun run = parcelo({QStringLiteral("set-number"), QStringLiteral("lucky8")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(run.err, "parcelo: " + QString::fromUtf8(GetParam().message) + "\n");
    ASSERT_EQ(service.count(kToKey), 1);
    EXPECT_EQ(service.requestsFor(kToKey)[0].value("tokey"), QStringLiteral("lucky8"));
    EXPECT_EQ(service.requestsFor(kToKey)[0].value("toid"), QStringLiteral("30001"));
}

// Codes 105 and 109 map to fixed table texts; a body that is not JSON gives the generic
// unreadable-answer message. Each case's name becomes its gtest name suffix.
INSTANTIATE_TEST_SUITE_P(
    Codes, ParceloCliRefusalTest,
    ::testing::Values(RefusalCase{"Taken", FakeService::reply(105), "哎呀，这个快递号被人占了!"},
                      RefusalCase{"OncePerDay", FakeService::reply(109), "个性快递号每天只能修改一次!"},
                      RefusalCase{"Unreadable", QByteArray("<html>"),
                                  "the service's answer could not be read"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ParceloCliTest, SettingsSucceedAndAreKept) {
    const CliRun number = parcelo({QStringLiteral("set-number"), QStringLiteral("lucky8")});
    ASSERT_EQ(number.status, 0) << number.err.toStdString();
    EXPECT_EQ(number.out, QStringLiteral("done\n"));
    // number shows the value set by set-number, so the profile kept it.
    EXPECT_EQ(parcelo({QStringLiteral("number")}).out, QStringLiteral("lucky8\n"));

    const CliRun set = parcelo({QStringLiteral("set-password"), QStringLiteral("abc123")});
    ASSERT_EQ(set.status, 0) << set.err.toStdString();
    EXPECT_EQ(set.out, QStringLiteral("done\n"));
    const CliRun clear = parcelo({QStringLiteral("set-password"), QStringLiteral("--clear")});
    ASSERT_EQ(clear.status, 0);
    const auto permits = service.requestsFor(kPermit);
    ASSERT_EQ(permits.size(), 2u);
    // Setting a password sends needpermit 1 with a permitcode that is not the plain password; the
    // exact encoded value is pinned. Clearing sends needpermit 0 and an empty code.
    EXPECT_EQ(permits[0].value("needpermit"), QStringLiteral("1"));
    EXPECT_EQ(permits[0].value("permitcode"), QStringLiteral("7Yzrrs8jFUk="));
    EXPECT_EQ(permits[1].value("needpermit"), QStringLiteral("0"));
    EXPECT_EQ(permits[1].value("permitcode"), QString());
}

TEST_F(ParceloCliTest, UnreachableServiceExitsWithStatusOneAndSaysWhereAndWhy) {
    const QString closed = closedHost();
    // withHost is false, so the closed host given here is the only --service-host the program
    // sees.
    const CliRun run = parcelo({QStringLiteral("--service-host"), closed, QStringLiteral("pull")}, {}, false);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty());
    // Two stderr lines: a general network failure, then the host and the cause.
    EXPECT_EQ(run.err,
              QStringLiteral("parcelo: the network failed\nparcelo: connecting to %1: connection refused\n")
                  .arg(closed));
}

TEST_F(ParceloCliTest, ProgramOptionsAreTakenAfterTheCommandToo) {
    // --service-host after the command, and --home in its = form after list, are both accepted.
    const CliRun pull = parcelo({QStringLiteral("pull"), QStringLiteral("--service-host"), service.host()}, {}, false);
    EXPECT_EQ(pull.status, 0) << pull.err.toStdString();
    EXPECT_EQ(pull.out, QStringLiteral("no new messages\n"));
    const CliRun list = parcelo({QStringLiteral("list"), QStringLiteral("--home=") + home, QStringLiteral("--json")}, {}, false);
    EXPECT_EQ(list.status, 0) << list.err.toStdString();
    // A single fetch shows that list reads only the profile and never contacts the service.
    EXPECT_EQ(service.count(kFetch), 1);
}

// An empty store prints "no messages" in plain form but nothing at all in JSON, so a line reader
// gets zero objects.
TEST_F(ParceloCliTest, EmptyListSaysSoExceptInJson) {
    const CliRun plain = parcelo({QStringLiteral("list")});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, QStringLiteral("no messages\n"));
    const CliRun json = parcelo({QStringLiteral("list"), QStringLiteral("--json")});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, QString());
}

// Where each case puts a hardware address, and text the error must contain to name the bad source.
struct IdentityCase {
    const char* name;
    const char* environmentAddress;  // nullptr: the environment names none
    const char* fileAddress;         // nullptr: config.ini names none
    const char* errContains;
};

class ParceloCliIdentityTest : public ParceloCliTest, public ::testing::WithParamInterface<IdentityCase> {};

// A null environmentAddress is passed as an empty variable; it replaces the pinned address, and
// these cases treat it as naming none. Each case must exit 2 with a "parcelo: " message and send
// no request at all.
TEST_P(ParceloCliIdentityTest, MalformedHardwareAddressIsWrongUsageAndRegistersNothing) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("ORVIX_PARCELO_HWADDR"), QString::fromLatin1(GetParam().environmentAddress ? GetParam().environmentAddress : ""));
    if (GetParam().fileAddress) {
        QFile config(home + "/config.ini");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QByteArray("[client]\nhardware_address=") + GetParam().fileAddress + "\n");
    }
    const CliRun run = parcelo({QStringLiteral("register")}, env);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith("parcelo: ")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(GetParam().errContains))) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Error:")) << run.err.toStdString();
    EXPECT_EQ(service.total(), 0);
}

// EnvironmentWinsOverAGoodFile: a dash-separated address in the environment is rejected even
// though config.ini holds a valid one, so the file is not used as a fallback.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ParceloCliIdentityTest,
    ::testing::Values(IdentityCase{"EnvironmentNotAnAddress", "zz", nullptr, "ORVIX_PARCELO_HWADDR"},
                      IdentityCase{"EnvironmentFiveBytes", "0A:1B:2C:3D:4E", nullptr, "ORVIX_PARCELO_HWADDR"},
                      IdentityCase{"EnvironmentWinsOverAGoodFile", "0A-1B-2C-3D-4E-5F", "02:00:00:00:00:01", "ORVIX_PARCELO_HWADDR"},
                      IdentityCase{"FileNotAnAddress", nullptr, "nonsense", "hardware_address"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ParceloCliTest, SeparateDeviceGivesASecondProfileItsOwnIdentity) {
    // The first profile: the machine's (pinned) address.
    ASSERT_EQ(parcelo({QStringLiteral("register")}).status, 0);
    // Turning an already registered profile into another device would orphan its number.
    QProcessEnvironment noAddress;
    // An empty value replaces the pinned address, so the program must find the address itself.
    noAddress.insert(QStringLiteral("ORVIX_PARCELO_HWADDR"), QString());
    const CliRun late = parcelo({QStringLiteral("register"), QStringLiteral("--separate-device")}, noAddress);
    // Status 3 for a profile that is already registered; the message points at --home.
    EXPECT_EQ(late.status, 3);
    EXPECT_TRUE(late.err.contains("--home")) << late.err.toStdString();
    // With the address pinned by the environment the flag is refused before anything happens.
    EXPECT_EQ(parcelo({QStringLiteral("register"), QStringLiteral("--separate-device")}).status, 2);
    // Only the first registration reached the service.
    ASSERT_EQ(service.count(kRegister), 1);

    // A second profile on the same machine asks for a device of its own.
    home = TestSupport::makeTempDir(QStringLiteral("parcelo-cli-second"));
    service.answer(kRegister, FakeService::reply(0, R"({"toid":"30002"})"));
    const CliRun second = parcelo({QStringLiteral("register"), QStringLiteral("--separate-device")}, noAddress);
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(second.out, QStringLiteral("30002\n"));
    QSettings config(home + "/config.ini", QSettings::IniFormat);
    const QString address = config.value("client/hardware_address").toString();
    // The first octet's low hex digit is 2, 6, A or E: bit 0x02 set and bit 0x01 clear, a locally
    // administered unicast address; 0A, for example, is 00001010.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F][26AE](:[0-9A-F]{2}){5}$").match(address).hasMatch()) << address.toStdString();
    // Later runs of that profile stay that device, without the flag.
    EXPECT_EQ(parcelo({QStringLiteral("pull")}, noAddress).status, 0);

    const auto registrations = service.requestsFor(kRegister);
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].value("devid"), kDevID);
    const QString second_devid = registrations[1].value("devid");
    EXPECT_NE(second_devid, kDevID);
    // 32 characters, the same length as kDevID's upper-cased hex digest.
    EXPECT_EQ(second_devid.size(), 32);
    const auto fetches = service.requestsFor(kFetch);
    // Only the pull of the second profile fetched, using that profile's devid and toid.
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].value("devid"), second_devid);
    EXPECT_EQ(fetches[0].value("toid"), QStringLiteral("30002"));
    // Checked here; the fixture's check that every request is the pinned device does not apply.
    service.clearRequests();
}

// Registration refused with errno 101: the pull exits 1 and fetch is never sent.
TEST_F(ParceloCliTest, RefusedRegistrationExitsWithStatusOne) {
    service.answer(kRegister, FakeService::reply(101));
    const CliRun run = parcelo({QStringLiteral("pull")});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.err.isEmpty());
    EXPECT_EQ(service.count(kFetch), 0);
}

// Precedence is file, then environment, then flag; the environment points at a closed port, so
// status shows which host was used.
TEST_F(ParceloCliTest, ServiceHostComesFromFileThenEnvironmentThenFlag) {
    const QString unreachable = closedHost();
    QFile config(home + "/config.ini");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[client]\nservice_host=" + service.host().toUtf8() + "\n");
    config.close();
    // The file alone.
    EXPECT_EQ(parcelo({QStringLiteral("pull")}, {}, false).status, 0);
    // The environment over the file.
    QProcessEnvironment env;
    env.insert(QStringLiteral("ORVIX_PARCELO_SERVICE_HOST"), unreachable);
    EXPECT_EQ(parcelo({QStringLiteral("pull")}, env, false).status, 1);
    // The flag over both.
    EXPECT_EQ(parcelo({QStringLiteral("--service-host"), service.host(), QStringLiteral("pull")}, env, false).status, 0);
    // Two fetches: the run steered to the closed port failed before it could fetch.
    EXPECT_EQ(service.count(kFetch), 2);
}

// On a terminal the bar is redrawn in place; Ctrl-C in the middle of a download must still leave
// the shell's prompt on a line of its own, and the process must die of the signal as before (the
// partial data stays for the next run).
TEST_F(ParceloCliTest, InterruptedProgressLineEndsWithANewline) {
    // A file that sends its first half and then holds the connection open.
    httplib::Server files;
    // Holds the server's content provider after the first half until the test releases it.
    std::atomic<bool> release{false};
    files.Get("/big.bin", [&](const httplib::Request&, httplib::Response& res) {
        // Declares 400000 bytes; the first call writes 200000, and the next call waits, then
        // returns false. The download stalls at 50% with the connection open.
        res.set_content_provider(
            400000, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset >= 200000) {
                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    // Returning false ends the response without sending the remaining half.
                    return false;
                }
                const std::string half(200000, 'x');
                return sink.write(half.data(), half.size());
            });
    });
    const int port = files.bind_to_any_port("127.0.0.1");
    std::thread server([&] { files.listen_after_bind(); });
    // The stated filesize, 400000, matches the declared length, so the bar can reach 50% after the
    // first half.
    service.answer(kFetch, FakeService::reply(0, QStringLiteral(R"([{"msgid":"11","content":"f","createtime":"1","updatetime":"1",
        "fileurl":"http://127.0.0.1:%1/big.bin","filename":"big.bin","filesize":"400000","filetype":"bin"}])")
                                                     .arg(port)
                                                     .toUtf8()));
    // The pull only stores the message; the download happens in the interrupted get below.
    ASSERT_EQ(parcelo({QStringLiteral("pull")}).status, 0);

    // Converted before fork, so between fork and exec the child calls only the C functions that
    // follow.
    const QByteArray program = QFile::encodeName(TestSupport::binaryPath(QStringLiteral("parcelo")));
    const QByteArray homeBytes = QFile::encodeName(home);
    const QByteArray hostBytes = service.host().toUtf8();
    // The test keeps the terminal's other side open too: the kernel may otherwise report the
    // terminal gone before the child's last bytes reach us.
    int terminal = -1;
    int childSide = -1;
    // terminal is the master side read by the test; childSide becomes the child's terminal.
    ASSERT_EQ(::openpty(&terminal, &childSide, nullptr, nullptr, nullptr), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child drops the master, makes the slave its controlling terminal and standard streams,
    // and runs get 11 with no --to; _exit(127) runs only if execl fails.
    if (child == 0) {
        ::close(terminal);
        ::login_tty(childSide);
        ::setenv("ORVIX_PARCELO_HWADDR", "0A:1B:2C:3D:4E:5F", 1);
        ::execl(program.constData(), "parcelo", "--home", homeBytes.constData(), "--service-host", hostBytes.constData(), "get",
                "11", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Everything read from the master so far, across calls to readUntil.
    std::string seen;
    auto readUntil = [&](const char* text) {
        char buffer[512];
        while (seen.find(text) == std::string::npos) {
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            // End of data or a read error ends the wait with false, so the assertion fails and
            // shows what was seen.
            if (n <= 0) return false;
            seen.append(buffer, static_cast<size_t>(n));
        }
        return true;
    };
    // Wait until the bar shows the first half arrived.
    ASSERT_TRUE(readUntil(" 50%")) << seen;
    ::kill(child, SIGINT);
    int status = 0;
    // Reaps the child and keeps its status for the signal check below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A mark written after the child is gone comes after everything it wrote.
    const char mark[] = "<end of run>";
    // Written to the slave after the child is gone, so it reaches the master after all of the
    // child's output.
    ASSERT_EQ(::write(childSide, mark, sizeof mark - 1), static_cast<ssize_t>(sizeof mark - 1));
    ASSERT_TRUE(readUntil(mark)) << seen;
    // Cut at the mark, leaving only what the child wrote.
    seen.resize(seen.find(mark));
    ::close(terminal);
    ::close(childSide);
    // Releases the waiting provider, so stop and join can finish.
    release = true;
    files.stop();
    server.join();
    // The child must die of SIGINT itself, not exit with a status.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    ASSERT_FALSE(seen.empty());
    // The terminal turns "\n" into "\r\n".
    EXPECT_EQ(seen.back(), '\n') << seen;
    // Searching back from size-3 skips the final "\r\n"; for "..50%\r\n" the '\r' at size-2 is
    // skipped. An earlier '\r' shows the bar was redrawn in place.
    EXPECT_NE(seen.rfind('\r', seen.size() - 3), std::string::npos) << "the bar was drawn in place: " << seen;
}

// One argument list, its expected status, and text stdout must contain, or null when stdout must
// be empty.
struct UsageCase {
    const char* name;
    QStringList arguments;
    int status;
    const char* outContains;  // nullptr: no standard output expected
};

class ParceloCliUsageTest : public ParceloCliTest, public ::testing::WithParamInterface<UsageCase> {};

// Help requests exit 0 with text on stdout; usage errors exit 2 with empty stdout and a message on
// stderr.
TEST_P(ParceloCliUsageTest, UsageAndHelp) {
    const CliRun run = parcelo(GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status) << run.err.toStdString();
    if (GetParam().outContains) {
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(GetParam().outContains))) << run.out.toStdString();
    } else {
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_FALSE(run.err.isEmpty());
    }
    // Zero requests in every case, help and errors alike.
    EXPECT_EQ(service.total(), 0);  // usage never talks to the service
}

// Options are checked both before and after the command, in both "--name value" and "--name=value"
// forms.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParceloCliUsageTest,
    ::testing::Values(UsageCase{"ProgramHelp", {"--help"}, 0, "usage: parcelo"},
                      UsageCase{"CommandHelp", {"pull", "--help"}, 0, "usage: parcelo pull"},
                      UsageCase{"HelpCommand", {"help", "set-password"}, 0, "parcelo set-password --clear"},
                      UsageCase{"NoCommand", {}, 2, nullptr},
                      UsageCase{"UnknownCommand", {"fetch"}, 2, nullptr},
                      UsageCase{"UnknownOption", {"--colour", "pull"}, 2, nullptr},
                      UsageCase{"MissingNumber", {"set-number"}, 2, nullptr},
                      UsageCase{"ExtraArgument", {"pull", "now"}, 2, nullptr},
                      UsageCase{"UnknownListOption", {"list", "--xml"}, 2, nullptr},
                      UsageCase{"PasswordMissing", {"set-password"}, 2, nullptr},
                      UsageCase{"HelpAfterTheCommand", {"get", "--help"}, 0, "usage: parcelo get"},
                      UsageCase{"HostWithBadPort", {"--service-host", "nonsense:abc", "pull"}, 2, nullptr},
                      UsageCase{"HostWithPortOutOfRange", {"pull", "--service-host", "example.org:70000"}, 2, nullptr},
                      UsageCase{"HostWithSpace", {"pull", "--upload-host=a b"}, 2, nullptr},
                      UsageCase{"HostMissingAfterCommand", {"pull", "--service-host"}, 2, nullptr}),
    [](const auto& info) { return info.param.name; });

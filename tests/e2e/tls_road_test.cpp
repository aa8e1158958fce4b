// The `parcelo` program over https, against certificates of a test CA made here with the openssl
// command: the whole road (register, pull, get, send-photo, watch) against the service's own TLS
// and through HAProxy terminating TLS in front of a plain instance; a client trusting another CA
// fails with the reason named and writes nothing; a host without a scheme stays plain HTTP and an
// https host is never tried in the clear; the service refuses TLS 1.1.
#include "support/ProgramRun.h"
#include "support/ReferenceServiceProcess.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// These variables are removed from each parcelo run, including the watch process started by hand,
// so settings in the developer's environment cannot change host, home, web address or CA file.
const QStringList kForeignSettings = {"ORVIX_PARCELO_UPLOAD_HOST", "ORVIX_PARCELO_WEB_ADDRESS", "ORVIX_PARCELO_SERVICE_HOST",
                                      "ORVIX_PARCELO_HOME", "ORVIX_PARCELO_CA_FILE"};

struct Command {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Status stays -1 if the program does not start, runs past 60 seconds and is killed, or exits
// abnormally. Only a normal exit carries its exit code.
Command run(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray()) {
    QProcess process;
    process.start(program, arguments);
    Command result;
    if (!process.waitForStarted(30000)) return result;
    // Closing the write channel after the input lets a program that reads stdin, such as openssl
    // s_client, see end of input and finish.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The listening server is closed when the function returns, so the port it got is free for HAProxy
// to bind; 0 means no port could be had.
int freePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// A CA, a server certificate it signed for 127.0.0.1 and localhost, and an unrelated CA.
struct TestCertificates {
    explicit TestCertificates(const QString& dir) : dir(dir) {}
    QString path(const QString& name) const { return QDir(dir).filePath(name); }
    // Makes two unrelated self-signed P-256 CAs, then a server key and request, and signs the
    // request with "ca" only; all certificates last two days. The first openssl call that fails
    // makes the whole step return false.
    bool make() {
        const QString openssl = QStringLiteral("openssl");
        for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("other-ca")}) {
            const Command made = run(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                               "-keyout", path(ca + ".key"), "-out", path(ca + ".pem"), "-days", "2",
                                               "-subj", "/CN=Parcelo test " + ca});
            if (made.status != 0) return false;
        }
        if (run(openssl, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", path("server.key"),
                          "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"})
                .status != 0)
            return false;
        if (!writeFile(path("server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n")) return false;
        if (run(openssl, {"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                          "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext")})
                .status != 0)
            return false;
        // HAProxy wants the chain and the key in one file.
        return writeFile(path("haproxy.pem"), fileContent(path("server.pem")) + fileContent(path("server.key")));
    }
    QString dir;
};

// HAProxy with the repository's example configuration, its addresses pointed at this test's.
class HaproxyProcess {
public:
    // Rewrites the repository's example configuration line by line: the public bind moves to the
    // test port, the certificate path to the test bundle, and the remaining backend to the
    // service's port.
    HaproxyProcess(const QString& dir, int port, const QString& pem, int instancePort) {
        QByteArray config = fileContent(QStringLiteral(PARCELO_SOURCE_DIR "/packaging/haproxy/parcelo-haproxy.cfg"));
        QByteArrayList lines;
        for (QByteArray line : config.split('\n')) {
            // One instance here: the other two of the example are left out, and no syslog.
            if (line.contains("127.0.0.1:8082") || line.contains("127.0.0.1:8083") || line.contains("log /dev/log")) continue;
            line.replace("bind :443", "bind 127.0.0.1:" + QByteArray::number(port));
            line.replace("/etc/haproxy/certs/parcelo.pem", pem.toUtf8());
            line.replace("127.0.0.1:8081", "127.0.0.1:" + QByteArray::number(instancePort));
            lines << line;
        }
        const QString path = QDir(dir).filePath("haproxy.cfg");
        // An unreadable or empty example file leaves valid_ false, but HAProxy is still started
        // below.
        valid_ = !config.isEmpty() && writeFile(path, lines.join('\n'));
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // -db keeps HAProxy in the foreground, so QProcess owns it and can terminate it.
        process_.start(QStringLiteral("haproxy"), {"-db", "-f", path});
        // HAProxy counts as ready once its public port accepts a TCP connection. The probe loop
        // also stops if HAProxy exits, and the final Running check turns that exit into a failure.
        valid_ = valid_ && process_.waitForStarted(10000) &&
                 TestSupport::waitUntil(
                     [&] {
                         QTcpSocket probe;
                         probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
                         return probe.waitForConnected(200) || process_.state() == QProcess::NotRunning;
                     },
                     std::chrono::seconds(20)) &&
                 process_.state() == QProcess::Running;
    }
    ~HaproxyProcess() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(5000);
    }
    bool running() const { return valid_; }
    // stdout and stderr are merged, so this gives all HAProxy printed, which becomes the assertion
    // message when startup fails.
    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    QProcess process_;
    bool valid_ = false;
};

// One deployment the client reaches over https, and the plain instance behind it when there is one.
struct Deployment {
    const char* name;
    bool behindHaproxy;
};

// Every test runs once per Deployment. SetUp makes the certificates, starts the service and, for
// the proxied case, HAProxy in front of it, then creates a fresh parcelo home.
class TlsRoad : public ::testing::TestWithParam<Deployment> {
protected:
    void SetUp() override {
        certificates = std::make_unique<TestCertificates>(TestSupport::makeTempDir(QStringLiteral("parcelo-tls")));
        ASSERT_TRUE(certificates->make()) << "openssl could not make the test certificates";
        if (GetParam().behindHaproxy) {
            // The proxy's port must be known before the service starts, because the service is
            // given its public https address up front while itself listening in plain HTTP.
            const int port = freePort();
            ASSERT_NE(port, 0);
            publicUrl = QStringLiteral("https://127.0.0.1:%1").arg(port);
            service = std::make_unique<ReferenceServiceProcess>(
                QStringList{"--public-url", publicUrl, "--connections-per-address", "0"});
            ASSERT_NE(service->port(), 0) << "the reference service did not start";
            haproxy = std::make_unique<HaproxyProcess>(certificates->dir, port, certificates->path("haproxy.pem"), service->port());
            ASSERT_TRUE(haproxy->running()) << haproxy->output().toStdString();
        } else {
            service = std::make_unique<ReferenceServiceProcess>(
                QStringList{"--tls-cert", certificates->path("server.pem"), "--tls-key", certificates->path("server.key")});
            ASSERT_NE(service->port(), 0) << "the reference service did not start";
            // The addresses it hands out follow its scheme.
            ASSERT_EQ(service->baseUrl(), QStringLiteral("https://127.0.0.1:%1").arg(service->port()));
            // With no proxy, the public address is the service's own base URL.
            publicUrl = service->baseUrl();
        }
        home = TestSupport::makeTempDir(QStringLiteral("parcelo-tls-home"));
    }

    // An empty caFile or host means the test CA and the public address. Each run may take up to
    // 180 seconds and has the foreign settings removed.
    ProgramRun parcelo(const QStringList& arguments, const QString& caFile = QString(), const QString& host = QString()) {
        return runParcelo(QStringList{"--home", home, "--service-host", host.isEmpty() ? publicUrl : host, "--ca-file",
                                      caFile.isEmpty() ? certificates->path("ca.pem") : caFile} +
                              arguments,
                          {}, 180000, kForeignSettings);
    }

    QString toid() {
        const ProgramRun number = parcelo({"number"});
        // Keeps the last space-separated word of the first output line, so a first line "a b c"
        // gives "c".
        return number.out.trimmed().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), -1);
    }

    // The web side, with another TLS client than ours (curl), trusting the test CA only.
    QJsonObject web(const QString& path, const QStringList& arguments) {
        // --fail makes curl exit nonzero on an HTTP error, so a refusal fails the EXPECT and
        // yields an empty object.
        const Command answer = run(QStringLiteral("curl"), QStringList{"-sS", "--fail", "--cacert", certificates->path("ca.pem")} +
                                                               arguments + QStringList{publicUrl + path});
        EXPECT_EQ(answer.status, 0) << answer.err.toStdString();
        return QJsonDocument::fromJson(answer.out).object();
    }
    int64_t webSend(const QString& number, const QString& content, const QString& fileName = QString(),
                    const QByteArray& data = QByteArray()) {
        QJsonObject body{{"to", number}, {"password", ""}, {"content", content}, {"signature", ""}};
        // Unlike sendFromWeb, an empty name here means a text-only message.
        if (!fileName.isEmpty()) {
            // curl -F file=@path sends the file's base name as the upload name, so the file is
            // written under fileName to make the service see that name.
            const QString local = QDir(certificates->dir).filePath(fileName);
            if (!writeFile(local, data)) return 0;
            const QJsonObject file =
                web("/api/upload", {"-F", "to=" + number, "-F", "password=", "-F", "file=@" + local})["file"].toObject();
            body["file"] = QJsonObject{{"hash", file["hash"]}, {"name", file["name"]}};
        }
        // The id is 0 when curl failed or the reply has no "msgid".
        return web("/api/send", {"-H", "Content-Type: application/json", "--data-binary",
                                 QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))})["msgid"]
            .toInteger();
    }

    std::unique_ptr<TestCertificates> certificates;
    std::unique_ptr<ReferenceServiceProcess> service;
    std::unique_ptr<HaproxyProcess> haproxy;
    QString publicUrl;
    QString home;
};

TEST_P(TlsRoad, TheWholeCommandLineRoadOverHttps) {
    const ProgramRun registered = parcelo({"register"});
    ASSERT_EQ(registered.status, 0) << registered.err.toStdString();
    const QString number = toid();
    ASSERT_FALSE(number.isEmpty());

    // A file from the web side, pulled and fetched from the address the service handed out.
    QByteArray data(150000, '\0');
    // Each byte is (i * 11 + 5) truncated to a char, a pattern that repeats every 256 bytes, so a
    // chunk lost, doubled or shifted by other than a multiple of 256 bytes changes the content
    // compared below.
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 11 + 5);
    const int64_t msgID = webSend(number, QStringLiteral("over tls"), QStringLiteral("sealed.bin"), data);
    ASSERT_GT(msgID, 0);
    const ProgramRun pulled = parcelo({"pull"});
    ASSERT_EQ(pulled.status, 0) << pulled.err.toStdString();
    const ProgramRun listed = parcelo({"list"});
    EXPECT_TRUE(listed.out.contains(QStringLiteral("over tls"))) << listed.out.toStdString();
    const QString target = TestSupport::makeTempDir(QStringLiteral("parcelo-tls-target"));
    const ProgramRun got = parcelo({"get", QString::number(msgID), "--to", target});
    ASSERT_EQ(got.status, 0) << got.err.toStdString();
    // get prints the saved path, which must be the target folder joined with the uploaded name.
    EXPECT_EQ(got.out.trimmed(), QDir(target).filePath("sealed.bin"));
    EXPECT_EQ(fileContent(QDir(target).filePath("sealed.bin")), data);

    // A photo goes up over TLS and the web page lists it; the confirmation names the https page.
    const QString picture = QDir(target).filePath("shot.png");
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 20));
    ASSERT_TRUE(image.save(picture));
    const ProgramRun sent = parcelo({"send-photo", picture});
    ASSERT_EQ(sent.status, 0) << sent.out.toStdString() << sent.err.toStdString();
    // The confirmation must contain a line that is exactly the public address plus "/", which
    // behind HAProxy is the proxy's https address and not the service's plain one.
    EXPECT_TRUE(sent.out.contains(QStringLiteral("\n%1/\n").arg(publicUrl))) << sent.out.toStdString();
    // curl, trusting only the test CA, must see exactly one photo listed for this number.
    EXPECT_EQ(web("/api/photos", {"-H", "Content-Type: application/json", "--data-binary",
                                  QStringLiteral(R"({"to":"%1","password":""})").arg(number)})["photos"]
                  .toArray()
                  .size(),
              1);

    // watch holds the push stream over TLS and saves what is sent while it runs.
    const QString folder = TestSupport::makeTempDir(QStringLiteral("parcelo-tls-watch"));
    QProcess watch;
    // watch is started directly rather than through runParcelo, so the same foreign settings are
    // removed here by hand.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : kForeignSettings) environment.remove(name);
    watch.setProcessEnvironment(environment);
    watch.start(TestSupport::binaryPath(QStringLiteral("parcelo")),
                {"--home", home, "--service-host", publicUrl, "--ca-file", certificates->path("ca.pem"), "watch", "--download-dir", folder});
    QByteArray out, err;
    auto gather = [&] {
        watch.waitForReadyRead(20);
        out += watch.readAllStandardOutput();
        err += watch.readAllStandardError();
    };
    // The readiness line arrives on stderr. If watch exits first the wait ends, and the second
    // contains check fails the assertion.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            gather();
            return err.contains("watching for messages to") || watch.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60)) &&
                err.contains("watching for messages to"))
        << err.toStdString();
    // 7000 'p' bytes followed by the first 999 bytes of data, 7999 bytes in all.
    const QByteArray pushed = QByteArray(7000, 'p') + data.left(999);
    ASSERT_GT(webSend(number, QStringLiteral("pushed"), QStringLiteral("pushed.bin"), pushed), 0);
    const QString saved = QDir(folder).filePath("pushed.bin");
    // watch prints the saved path followed by a newline, which the test takes as the sign the file
    // has been written.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            gather();
            return out.contains((saved + "\n").toUtf8()) || watch.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60)))
        << out.toStdString() << err.toStdString();
    EXPECT_EQ(fileContent(saved), pushed);
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    // After SIGINT, watch must exit within 30 seconds with code 0 and without printing any
    // "parcelo:" error line.
    ASSERT_TRUE(watch.waitForFinished(30000));
    gather();
    EXPECT_EQ(watch.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains("parcelo:")) << err.toStdString();
}

TEST_P(TlsRoad, AClientTrustingAnotherCaFailsWithTheReasonAndWritesNothing) {
    // The message is sent and pulled once with the right CA first, so the failures below can come
    // only from the CA given.
    ASSERT_EQ(parcelo({"register"}).status, 0);
    const int64_t msgID = webSend(toid(), QStringLiteral("not for strangers"), QStringLiteral("kept.bin"), QByteArray(5000, 'k'));
    ASSERT_GT(msgID, 0);
    ASSERT_EQ(parcelo({"pull"}).status, 0);

    const QString wrong = certificates->path("other-ca.pem");
    // other-ca signed nothing the server presents, so the pull must exit 1 with the verify error
    // naming the public address.
    const ProgramRun pulled = parcelo({"pull"}, wrong);
    EXPECT_EQ(pulled.status, 1) << pulled.err.toStdString();
    EXPECT_TRUE(pulled.err.contains(QStringLiteral("parcelo: connecting to %1: certificate verify failed: ").arg(publicUrl)))
        << pulled.err.toStdString();

    const QString target = TestSupport::makeTempDir(QStringLiteral("parcelo-tls-refused"));
    const ProgramRun got = parcelo({"get", QString::number(msgID), "--to", target}, wrong);
    EXPECT_EQ(got.status, 1) << got.err.toStdString();
    EXPECT_TRUE(got.err.contains("certificate verify failed")) << got.err.toStdString();
    // The target folder must stay entirely empty, hidden entries included, so no partial file is
    // left behind.
    EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // A CA file that holds no certificate is wrong usage, said before anything is tried.
    const ProgramRun empty = parcelo({"pull"}, certificates->path("server.ext"));
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(empty.err.contains("holds no PEM certificate")) << empty.err.toStdString();
}

TEST_P(TlsRoad, SchemesAreKeptAsWrittenWithNoFallBack) {
    // This is HAProxy's port when proxied and the service's own port otherwise, in both cases a
    // port that speaks TLS.
    const int tlsPort = QUrl(publicUrl).port();
    // Without a scheme the client speaks plain HTTP, which a TLS port does not answer.
    const ProgramRun plain = parcelo({"register"}, QString(), QStringLiteral("127.0.0.1:%1").arg(tlsPort));
    EXPECT_EQ(plain.status, 1) << plain.err.toStdString();
    if (GetParam().behindHaproxy) {
        // The instance behind the proxy is plain: an https host never falls back to it in the clear...
        const ProgramRun refused = parcelo({"register"}, QString(), QStringLiteral("https://127.0.0.1:%1").arg(service->port()));
        EXPECT_EQ(refused.status, 1) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains(QStringLiteral("connecting to https://127.0.0.1:%1: TLS handshake failed").arg(service->port())))
            << refused.err.toStdString();
        // ...and a host without a scheme reaches it as before.
        const ProgramRun direct = parcelo({"register"}, QString(), QStringLiteral("127.0.0.1:%1").arg(service->port()));
        EXPECT_EQ(direct.status, 0) << direct.err.toStdString();
    }
}

TEST_P(TlsRoad, OnlyTls12AndNewerAreSpoken) {
    const QString address = QStringLiteral("127.0.0.1:%1").arg(QUrl(publicUrl).port());
    const struct {
        const char* version;
        bool accepted;
    } cases[] = {{"-tls1_1", false}, {"-tls1_2", true}, {"-tls1_3", true}};
    for (const auto& c : cases) {
        // SECLEVEL=0 lets our side offer TLS 1.1 at all, so a refusal is the server's.
        const Command hello = run(QStringLiteral("openssl"),
                                  {"s_client", "-connect", address, c.version, "-cipher", "DEFAULT@SECLEVEL=0", "-CAfile",
                                   certificates->path("ca.pem"), "-verify_return_error", "-servername", "localhost"},
                                  "Q\n");
        // With -verify_return_error, s_client exits 0 only when the handshake completed and the
        // chain verified against the test CA, and "Q" on stdin makes it quit right after.
        EXPECT_EQ(hello.status == 0, c.accepted) << c.version << hello.out.toStdString() << hello.err.toStdString();
        if (c.accepted) {
            EXPECT_TRUE(hello.out.contains("Verify return code: 0 (ok)")) << c.version;
        }
    }
}

// Each deployment's name becomes the test suffix, so a failure names ServiceOwnTls or
// HaproxyTerminatingTls.
INSTANTIATE_TEST_SUITE_P(Deployments, TlsRoad,
                         ::testing::Values(Deployment{"ServiceOwnTls", false}, Deployment{"HaproxyTerminatingTls", true}),
                         [](const ::testing::TestParamInfo<Deployment>& info) { return std::string(info.param.name); });

}  // namespace

// `parcelo watch` against the reference service while texts and files are sent through its web
// API: new messages are printed as they are stored, attachments land byte-equal in the folder under
// free names, a download stopped by SIGTERM resumes with a range request after a restart, an error
// page never becomes a file, and SIGINT and SIGTERM end the program with status 0.
//
// Attachment addresses point at a FaultProxy in front of the service (its public address), so the
// test can slow a download down or answer with an error page; the service calls and the push
// channel go to the service directly.
#include "ParceloService.h"
#include "support/FaultProxy.h"
#include "support/ProgramRun.h"
#include "support/WebSender.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>
#include <map>
#include <memory>
#include <random>

namespace {

const QStringList kForeignSettings = {"ORVIX_PARCELO_UPLOAD_HOST", "ORVIX_PARCELO_WEB_ADDRESS", "ORVIX_PARCELO_SERVICE_HOST",
                                      "ORVIX_PARCELO_HOME"};

QByteArray randomBytes(qint64 size, uint64_t seed) {
    std::mt19937_64 random(seed);
    QByteArray data(size, '\0');
    for (qint64 i = 0; i < size; ++i) data[i] = static_cast<char>(random() & 0xff);
    return data;
}

QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below `directory` (hidden ones too), by name relative to it.
QStringList entriesUnder(const QString& directory) {
    QStringList names;
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) names << QDir(directory).relativeFilePath(it.next());
    names.sort();
    return names;
}

// One running `parcelo watch`, its output gathered as it comes.
class WatchProcess {
public:
    WatchProcess(const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : kForeignSettings) environment.remove(name);
        process_.setProcessEnvironment(environment);
        process_.start(TestSupport::binaryPath(QStringLiteral("parcelo")), arguments);
        process_.waitForStarted(30000);
    }
    ~WatchProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(30000);
    }

    // Waits until `condition` holds on the output gathered so far, or the program ended.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(90)) {
        return TestSupport::waitUntil(
            [&] {
                gather(10);
                return condition() || process_.state() == QProcess::NotRunning;
            },
            timeout) &&
               condition();
    }
    bool waitForOut(const QString& text) {
        return waitFor([&] { return out.contains(text); });
    }
    bool waitForErr(const QString& text) {
        return waitFor([&] { return err.contains(text); });
    }
    // The exit status after `signalNumber`; -1 when it died of it or did not end.
    int stopWith(int signalNumber) {
        ::kill(static_cast<pid_t>(process_.processId()), signalNumber);
        TestSupport::waitUntil(
            [&] {
                gather(10);
                return process_.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(60));
        gather(0);
        if (process_.state() != QProcess::NotRunning) return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    QString out;
    QString err;

private:
    void gather(int waitMs) {
        if (waitMs > 0 && process_.state() != QProcess::NotRunning) process_.waitForReadyRead(waitMs);
        out += QString::fromUtf8(process_.readAllStandardOutput());
        err += QString::fromUtf8(process_.readAllStandardError());
    }
    QProcess process_;
};

class Watch : public ::testing::Test {
protected:
    void SetUp() override {
        FaultProxy::Mix mix;
        mix.errorPage = 100;  // only while a test turns the faults on
        proxy = std::make_unique<FaultProxy>(1, mix);
        proxy->setFaultsEnabled(false);
        ASSERT_NE(proxy->port(), 0);
        ServiceOptions options;
        options.port = 0;
        options.dataDir = TestSupport::makeTempDir(QStringLiteral("parcelo-watch-service")).toStdString();
        options.publicUrl = "http://" + proxy->hostAndPort();
        service = std::make_unique<ParceloService>(options);
        std::string error;
        ASSERT_TRUE(service->start(&error)) << error;
        proxy->setUpstream("127.0.0.1", service->port());
        serviceHost = QStringLiteral("127.0.0.1:%1").arg(service->port());
        home = TestSupport::makeTempDir(QStringLiteral("parcelo-watch-home"));
        folder = TestSupport::makeTempDir(QStringLiteral("parcelo-watch-folder")) + "/Parcelo";

        ASSERT_EQ(parcelo({"register"}).status, 0);
        toid = parcelo({"number"}).out.trimmed().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), -1);
        ASSERT_FALSE(toid.isEmpty());
    }

    void TearDown() override {
        proxy.reset();
        if (service) service->stop();
    }

    ProgramRun parcelo(const QStringList& arguments) {
        return runParcelo(QStringList{"--home", home, "--service-host", serviceHost} + arguments, {}, 120000, kForeignSettings);
    }

    std::unique_ptr<WatchProcess> watch(const QStringList& arguments = {}) {
        auto process = std::make_unique<WatchProcess>(QStringList{"--home", home, "--service-host", serviceHost, "watch",
                                                                  "--download-dir", folder} +
                                                      arguments);
        // Ready once the first pull is done; what is sent from here on arrives by push.
        EXPECT_TRUE(process->waitForErr(QStringLiteral("watching for messages to %1").arg(toid))) << process->err.toStdString();
        return process;
    }

    // The web side sends a text, or a file with a text; answers the message id (0: refused).
    int64_t send(const QString& content, const QString& fileName = QString(), const QByteArray& data = QByteArray()) {
        return sendFromWeb(service->port(), toid, content, fileName, data).msgID;
    }

    QString inFolder(const QString& name) const { return QDir(folder).filePath(name); }

    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<ParceloService> service;
    QString serviceHost;
    QString home;
    QString folder;
    QString toid;
};

TEST_F(Watch, PrintsNewMessagesAndSavesTheirFilesUnderFreeNames) {
    // The folder is made when missing; one name in it is taken already and must stay as it is.
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile taken(inFolder("report.bin"));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write("the owner's own report");
    }
    auto running = watch();

    const QByteArray report = randomBytes(300000, 11);
    const QByteArray notes = randomBytes(70001, 12);
    const int64_t textID = send(QStringLiteral("just words\tand a tab"));
    const int64_t reportID = send(QStringLiteral("the report"), QStringLiteral("report.bin"), report);
    const int64_t notesID = send(QStringLiteral("notes"), QStringLiteral("notes.txt"), notes);
    ASSERT_GT(textID, 0);
    ASSERT_GT(reportID, 0);
    ASSERT_GT(notesID, 0);

    // The text in the line format of `list`: id first, the tab inside the text made a space.
    ASSERT_TRUE(running->waitFor([&] {
        return running->outLines().filter(QRegularExpression(QStringLiteral("^%1\\t.*\\tjust words and a tab\\t$").arg(textID))).size() == 1;
    })) << running->out.toStdString() << running->err.toStdString();
    ASSERT_TRUE(running->waitForOut(inFolder("report (2).bin") + "\n")) << running->out.toStdString() << running->err.toStdString();
    ASSERT_TRUE(running->waitForOut(inFolder("notes.txt") + "\n")) << running->out.toStdString() << running->err.toStdString();
    EXPECT_TRUE(running->out.contains(QStringLiteral("%1\t").arg(reportID))) << running->out.toStdString();
    EXPECT_EQ(fileContent(inFolder("report (2).bin")), report);
    EXPECT_EQ(fileContent(inFolder("notes.txt")), notes);
    EXPECT_EQ(fileContent(inFolder("report.bin")), QByteArray("the owner's own report"));
    EXPECT_EQ(entriesUnder(folder), (QStringList{"notes.txt", "report (2).bin", "report.bin"}));
    EXPECT_EQ(running->stopWith(SIGINT), 0) << running->err.toStdString();
    EXPECT_FALSE(running->err.contains("parcelo:")) << running->err.toStdString();

    // Stored, and deleted on the service: a pull finds nothing more.
    const ProgramRun pulled = parcelo({"pull"});
    EXPECT_EQ(pulled.out.trimmed(), QStringLiteral("没有新消息"));

    // A restart saves nothing twice: only the file sent after it arrives.
    auto again = watch();
    const QByteArray late = randomBytes(1234, 13);
    ASSERT_GT(send(QStringLiteral("late"), QStringLiteral("late.bin"), late), 0);
    ASSERT_TRUE(again->waitForOut(inFolder("late.bin") + "\n")) << again->out.toStdString() << again->err.toStdString();
    EXPECT_EQ(again->stopWith(SIGTERM), 0);
    EXPECT_EQ(again->outLines().filter(folder).size(), 1) << again->out.toStdString();
    EXPECT_EQ(fileContent(inFolder("late.bin")), late);
    EXPECT_EQ(entriesUnder(folder), (QStringList{"late.bin", "notes.txt", "report (2).bin", "report.bin"}));
}

TEST_F(Watch, StoppedDownloadKeepsItsPartialDataAndResumesAfterARestart) {
    const QByteArray big = randomBytes(6 * 1024 * 1024 + 123, 21);
    proxy->setAnswerBytesPerSecond(512 * 1024);
    auto first = watch();
    const int64_t bigID = send(QStringLiteral("a large one"), QStringLiteral("big.bin"), big);
    ASSERT_GT(bigID, 0);
    ASSERT_TRUE(first->waitForOut(QStringLiteral("%1\t").arg(bigID))) << first->err.toStdString();

    // Stopped once part of the file is here.
    const QString tmp = home + "/tmp";
    auto partialSize = [&] {
        qint64 largest = 0;
        for (const QFileInfo& entry : QDir(tmp).entryInfoList(QDir::Files)) largest = std::max(largest, entry.size());
        return largest;
    };
    ASSERT_TRUE(first->waitFor([&] { return partialSize() >= 256 * 1024; })) << first->err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(inFolder("big.bin")));
    EXPECT_EQ(first->stopWith(SIGTERM), 0) << first->err.toStdString();

    // Between the runs: the partial data in the profile's tmp, nothing in the folder that looks done.
    const QStringList partials = QDir(tmp).entryList(QDir::Files);
    ASSERT_EQ(partials.size(), 1) << partials.join(' ').toStdString();
    const qint64 kept = QFileInfo(tmp + "/" + partials.front()).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, big.size());
    EXPECT_EQ(fileContent(tmp + "/" + partials.front()), big.left(kept));
    EXPECT_EQ(entriesUnder(folder), QStringList());

    proxy->setAnswerBytesPerSecond(0);
    const int headsBefore = static_cast<int>(proxy->requestHeads().size());
    auto second = watch();
    EXPECT_TRUE(second->err.contains(QStringLiteral("resuming big.bin after %1 bytes").arg(kept))) << second->err.toStdString();
    ASSERT_TRUE(second->waitForOut(inFolder("big.bin") + "\n")) << second->out.toStdString() << second->err.toStdString();
    EXPECT_EQ(fileContent(inFolder("big.bin")), big);
    EXPECT_EQ(second->stopWith(SIGTERM), 0);

    // It asked for the rest, not the whole file again.
    const std::vector<std::string> heads = proxy->requestHeads();
    int ranged = 0;
    for (size_t i = static_cast<size_t>(headsBefore); i < heads.size(); ++i) {
        const QString head = QString::fromStdString(heads[i]).toLower();
        if (head.contains(QStringLiteral("\r\nrange: bytes=%1-\r\n").arg(kept))) ++ranged;
    }
    EXPECT_EQ(ranged, 1);
    EXPECT_EQ(QDir(tmp).entryList(QDir::Files), QStringList());
    EXPECT_EQ(entriesUnder(folder), QStringList{"big.bin"});
}

TEST_F(Watch, ErrorPageInPlaceOfTheFileLeavesNoFileAndIsTriedAgainAtTheNextPush) {
    proxy->setFaultsEnabled(true);
    auto running = watch({"--json"});
    const QByteArray data = randomBytes(100000, 31);
    const int64_t id = send(QStringLiteral("guarded"), QStringLiteral("victim.bin"), data);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(running->waitForErr(QStringLiteral("parcelo: downloading victim.bin failed:"))) << running->err.toStdString();
    EXPECT_TRUE(running->err.contains("500")) << running->err.toStdString();
    EXPECT_GE(proxy->injected()["errorPage"], 1);
    EXPECT_EQ(entriesUnder(folder), QStringList());
    // Nor does the profile keep the page as the attachment.
    EXPECT_EQ(entriesUnder(home + "/Documents/enclosure"), QStringList());

    // The peer heals; the next push (a text) brings the file on its way again.
    proxy->setFaultsEnabled(false);
    const int64_t nudge = send(QStringLiteral("nudge"));
    ASSERT_GT(nudge, 0);
    const QString saved = QStringLiteral(R"({"id":%1,"saved":"%2"})").arg(id).arg(inFolder("victim.bin"));
    ASSERT_TRUE(running->waitForOut(saved)) << running->out.toStdString() << running->err.toStdString();
    EXPECT_EQ(fileContent(inFolder("victim.bin")), data);
    EXPECT_EQ(running->stopWith(SIGTERM), 0);

    // Each message line is what `list --json` says of it (the readable time aside, which moves).
    std::map<int64_t, QJsonObject> listed;
    for (const QString& line : parcelo({"list", "--json"}).out.split('\n', Qt::SkipEmptyParts)) {
        QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        object.remove("readableTime");
        listed[object["id"].toInteger()] = object;
    }
    int messageLines = 0;
    for (const QString& line : running->outLines()) {
        QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        ASSERT_FALSE(object.isEmpty()) << line.toStdString();
        if (object.contains("saved")) continue;
        ++messageLines;
        EXPECT_TRUE(object.contains("readableTime"));
        object.remove("readableTime");
        EXPECT_EQ(object, listed[object["id"].toInteger()]) << line.toStdString();
    }
    EXPECT_EQ(messageLines, 2);
    EXPECT_EQ(listed.size(), 2u);
}

TEST_F(Watch, WrongUsageAndAnUnusableFolder) {
    const QString plainFile = TestSupport::makeTempDir(QStringLiteral("parcelo-watch-file")) + "/not-a-folder";
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const struct {
        QStringList arguments;
        int status;
        const char* says;
    } cases[] = {
        {{"watch", "--bogus"}, 2, "parcelo: unknown argument --bogus"},
        {{"watch", "--download-dir"}, 2, "parcelo: --download-dir needs a directory"},
        {{"watch", "--download-dir="}, 2, "parcelo: --download-dir needs a directory"},
        {{"watch", "--download-dir", plainFile}, 3, "parcelo: cannot make the folder"},
        {{"watch", "--download-dir", plainFile + "/below"}, 3, "parcelo: cannot make the folder"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = parcelo(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.join(' ').toStdString() << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(QString::fromUtf8(c.says))) << run.err.toStdString();
    }
    const ProgramRun help = parcelo({"watch", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("usage: parcelo watch [--download-dir DIR] [--json]")) << help.out.toStdString();
    EXPECT_TRUE(parcelo({"--help"}).out.contains(QRegularExpression("\n  watch +stay connected")));
}

}  // namespace

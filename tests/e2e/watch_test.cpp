// `parcelo watch` against the reference service while texts and files are sent through its web
// API: new messages are printed as they are stored, attachments land byte-equal in the folder under
// free names, a download stopped by SIGTERM resumes with a range request after a restart, an error
// page never becomes a file, and SIGINT and SIGTERM end the program with status 0.
//
// Attachment addresses point at a FaultProxy in front of the service (its public address), so the
// test can slow a download down or answer with an error page; the service calls and the push
// channel go to the service directly.
#include "ParceloService.h"
#include "ResumableUpload.h"
#include "support/FaultProxy.h"
#include "support/PageSealer.h"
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
#include <QStorageInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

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

struct stat statOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) info.st_ino = 0;
    return info;
}

// A small tmpfs at `path`, seen only by this thread and the programs it starts: a mount namespace
// of its own keeps the machine's mounts untouched. Needs CAP_SYS_ADMIN (CI runs as root); where it
// is missing, problem() says why.
class PrivateTmpfs {
public:
    PrivateTmpfs(const QString& path, int megabytes) : path_(QFile::encodeName(path)) {
        static const QString namespaceProblem = [] {
            // Only this thread moves: the service's threads stay where they are. Private
            // propagation, so that no mount below reaches the machine's own namespace.
            if (::unshare(CLONE_NEWNS) != 0)
                return QStringLiteral("unshare(CLONE_NEWNS): %1").arg(std::strerror(errno));
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return QStringLiteral("making / private: %1").arg(std::strerror(errno));
            return QString();
        }();
        problem_ = namespaceProblem;
        if (!problem_.isEmpty()) return;
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(megabytes) + "m";
        if (::mount("tmpfs", path_.constData(), "tmpfs", 0, options.constData()) != 0)
            problem_ = QStringLiteral("mounting a tmpfs: %1").arg(std::strerror(errno));
        else
            mounted_ = true;
    }
    ~PrivateTmpfs() {
        if (mounted_) ::umount2(path_.constData(), MNT_DETACH);
    }
    const QString& problem() const { return problem_; }
    bool resize(int megabytes) {
        const QByteArray options = "size=" + QByteArray::number(megabytes) + "m";
        return ::mount(nullptr, path_.constData(), nullptr, MS_REMOUNT, options.constData()) == 0;
    }

private:
    QByteArray path_;
    QString problem_;
    bool mounted_ = false;
};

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

    // The size of the largest partial download in the profile's tmp/.
    qint64 largestPartial() const {
        qint64 largest = 0;
        for (const QFileInfo& entry : QDir(home + "/tmp").entryInfoList(QDir::Files)) largest = std::max(largest, entry.size());
        return largest;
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
    EXPECT_EQ(pulled.out.trimmed(), QStringLiteral("no new messages"));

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
    ASSERT_TRUE(first->waitFor([&] { return largestPartial() >= 256 * 1024; })) << first->err.toStdString();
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
        {{"watch", "--exec"}, 2, "parcelo: --exec needs a command"},
        {{"watch", "--exec", "  "}, 2, "parcelo: --exec needs a command"},
        {{"watch", "--exec", "true", "--exec-timeout", "0"},
         2,
         "parcelo: --exec-timeout needs a number of seconds"},
        {{"watch", "--exec", "true", "--exec-timeout=soon"},
         2,
         "parcelo: --exec-timeout needs a number of seconds"},
        {{"watch", "--exec", "parcelo-no-such-program --now"},
         3,
         "parcelo: cannot find the command parcelo-no-such-program"},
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

TEST_F(Watch, OnTheProfilesFileSystemTheFolderHoldsASecondNameNotASecondCopy) {
    auto running = watch();
    const QByteArray data = randomBytes(300000, 41);
    const int64_t id = send(QStringLiteral("once"), QStringLiteral("once.bin"), data);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(running->waitForOut(inFolder("once.bin") + "\n"))
        << running->out.toStdString() << running->err.toStdString();
    EXPECT_EQ(running->stopWith(SIGTERM), 0);

    // `get` finds the profile's file without downloading it, and it is the folder's file.
    const ProgramRun got = parcelo({"get", QString::number(id)});
    ASSERT_EQ(got.status, 0) << got.err.toStdString();
    const QString profileFile = got.out.trimmed();
    EXPECT_TRUE(profileFile.startsWith(home + "/Documents/enclosure/")) << profileFile.toStdString();
    const struct stat inFolderStat = statOf(inFolder("once.bin"));
    const struct stat inProfileStat = statOf(profileFile);
    ASSERT_NE(inFolderStat.st_ino, 0u);
    EXPECT_EQ(inFolderStat.st_ino, inProfileStat.st_ino);
    EXPECT_EQ(inFolderStat.st_dev, inProfileStat.st_dev);
    EXPECT_EQ(inFolderStat.st_nlink, 2u);
    EXPECT_EQ(fileContent(profileFile), data);
    // The folder's file has the mode a new file of the owner's gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(inFolderStat.st_mode & 0777, 0666 & ~mask);

    // The owner removes it from the folder: it is not fetched again, and the profile still has it.
    ASSERT_TRUE(QFile::remove(inFolder("once.bin")));
    auto again = watch();
    const QByteArray later = randomBytes(5000, 42);
    ASSERT_GT(send(QStringLiteral("later"), QStringLiteral("later.bin"), later), 0);
    ASSERT_TRUE(again->waitForOut(inFolder("later.bin") + "\n"))
        << again->out.toStdString() << again->err.toStdString();
    EXPECT_EQ(again->stopWith(SIGTERM), 0);
    EXPECT_EQ(entriesUnder(folder), QStringList{"later.bin"});
    EXPECT_EQ(statOf(profileFile).st_nlink, 1u);
    EXPECT_EQ(parcelo({"get", QString::number(id)}).out.trimmed(), profileFile);
}

TEST_F(Watch, OnAnotherFileSystemTheProfileKeepsOnlyALinkToTheFolder) {
    PrivateTmpfs other(folder, 64);
    if (!other.problem().isEmpty()) GTEST_SKIP() << "no tmpfs of our own: " << other.problem().toStdString();
    auto running = watch();
    const QByteArray data = randomBytes(2 * 1024 * 1024 + 7, 51);
    const int64_t id = send(QStringLiteral("far"), QStringLiteral("far.bin"), data);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(running->waitForOut(inFolder("far.bin") + "\n"))
        << running->out.toStdString() << running->err.toStdString();
    EXPECT_EQ(running->stopWith(SIGTERM), 0);
    EXPECT_FALSE(running->err.contains("parcelo:")) << running->err.toStdString();

    ASSERT_NE(statOf(inFolder("far.bin")).st_dev, statOf(home + "/Documents/enclosure").st_dev);
    EXPECT_EQ(entriesUnder(folder), QStringList{"far.bin"});
    EXPECT_EQ(fileContent(inFolder("far.bin")), data);
    // The profile's name for the file is a link to the folder's copy, and `get` reads through it.
    const ProgramRun got = parcelo({"get", QString::number(id)});
    ASSERT_EQ(got.status, 0) << got.err.toStdString();
    const QFileInfo profileName(got.out.trimmed());
    EXPECT_TRUE(profileName.isSymLink()) << profileName.filePath().toStdString();
    EXPECT_EQ(profileName.symLinkTarget(), inFolder("far.bin"));
    EXPECT_EQ(fileContent(profileName.filePath()), data);
    EXPECT_EQ(QDir(home + "/tmp").entryList(QDir::Files), QStringList());
}

TEST_F(Watch, AFileWithoutRoomWaitsForItWhileTheOthersGoOn) {
    PrivateTmpfs small(folder, 12);
    if (!small.problem().isEmpty()) GTEST_SKIP() << "no tmpfs of our own: " << small.problem().toStdString();
    auto running = watch();
    const QByteArray big = randomBytes(10 * 1024 * 1024, 61);
    const QByteArray little = randomBytes(100000, 62);
    const int64_t bigID = send(QStringLiteral("too big"), QStringLiteral("big.bin"), big);
    ASSERT_GT(bigID, 0);
    ASSERT_TRUE(running->waitForErr(
        QStringLiteral("parcelo: big.bin waits for room: not enough room on the file system of %1:")
            .arg(folder)))
        << running->err.toStdString();
    const int64_t littleID = send(QStringLiteral("fits"), QStringLiteral("little.bin"), little);
    ASSERT_GT(littleID, 0);
    ASSERT_TRUE(running->waitForOut(inFolder("little.bin") + "\n"))
        << running->out.toStdString() << running->err.toStdString();
    // Nothing of the big one was fetched: not in the folder, not in the profile, no partial data.
    EXPECT_EQ(entriesUnder(folder), QStringList{"little.bin"});
    EXPECT_EQ(entriesUnder(home + "/Documents/enclosure").size(), 1)
        << entriesUnder(home + "/Documents/enclosure").join(' ').toStdString();
    EXPECT_EQ(QDir(home + "/tmp").entryList(QDir::Files), QStringList());

    // `get` says the same, with the status of a local failure.
    const ProgramRun got = parcelo({"get", QString::number(bigID), "--to", folder});
    EXPECT_EQ(got.status, 3) << got.err.toStdString();
    EXPECT_TRUE(got.err.startsWith(
        QStringLiteral("parcelo: big.bin (10.5 MB) does not fit: not enough room on the file system of %1:")
            .arg(folder)))
        << got.err.toStdString();

    // Room made: the next push brings it.
    ASSERT_TRUE(small.resize(64));
    ASSERT_GT(send(QStringLiteral("nudge")), 0);
    ASSERT_TRUE(running->waitForOut(inFolder("big.bin") + "\n"))
        << running->out.toStdString() << running->err.toStdString();
    EXPECT_EQ(fileContent(inFolder("big.bin")), big);
    EXPECT_EQ(fileContent(inFolder("little.bin")), little);
    EXPECT_EQ(running->stopWith(SIGTERM), 0);
}

TEST_F(Watch, OnTheProfilesFileSystemAFileNeedsRoomForOneCopy) {
    // The profile and the folder share one small file system: a file that fits once is saved
    // (and takes its room once), the next one that would not fit waits.
    const QString shared = TestSupport::makeTempDir(QStringLiteral("parcelo-watch-shared")) + "/fs";
    PrivateTmpfs small(shared, 32);
    if (!small.problem().isEmpty()) GTEST_SKIP() << "no tmpfs of our own: " << small.problem().toStdString();
    ASSERT_EQ(QProcess::execute("cp", {"-a", home, shared + "/home"}), 0);
    home = shared + "/home";
    folder = shared + "/Parcelo";
    auto freeBytes = [&] { return QStorageInfo(shared).bytesAvailable(); };
    const qint64 freeBefore = freeBytes();

    auto running = watch();
    const QByteArray first = randomBytes(13 * 1024 * 1024, 81);
    const int64_t firstID = send(QStringLiteral("fits once"), QStringLiteral("first.bin"), first);
    ASSERT_GT(firstID, 0);
    ASSERT_TRUE(running->waitForOut(inFolder("first.bin") + "\n"))
        << running->out.toStdString() << running->err.toStdString();
    EXPECT_EQ(fileContent(inFolder("first.bin")), first);
    EXPECT_LT(freeBefore - freeBytes(), first.size() + first.size() / 4);

    const int64_t secondID =
        send(QStringLiteral("does not"), QStringLiteral("second.bin"), randomBytes(13 * 1024 * 1024, 82));
    ASSERT_GT(secondID, 0);
    ASSERT_TRUE(running->waitForErr(QStringLiteral("parcelo: second.bin waits for room: not enough room on "
                                                   "the file system of %1/Documents/enclosure:")
                                        .arg(home)))
        << running->err.toStdString();
    EXPECT_EQ(running->stopWith(SIGTERM), 0);
    EXPECT_EQ(entriesUnder(folder), QStringList{"first.bin"});
}

// Whether process `pid` still runs (a zombie waiting for its parent does not).
bool processRuns(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
}

TEST_F(Watch, ExecRunsOneCommandPerMessageInOrderWithinItsTimeAndNothingIsLost) {
    // The command writes down what it was told; a text starting with "fail" makes it fail, one
    // starting with "hang" makes it wait (with a child of its own) past any limit.
    const QString scratch = TestSupport::makeTempDir(QStringLiteral("parcelo-watch-exec"));
    const QString log = scratch + "/log";
    const QString script = scratch + "/record.sh";
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(log="$1"
printf 'begin %s %s\n' "$PARCELO_ID" "$2" >> "$log"
printf '%s' "$PARCELO_TEXT" > "$log.$PARCELO_ID.text"
cat > "$log.$PARCELO_ID.stdin"
printf '%s|%s|%s|%s|%s' "$PARCELO_PATH" "$PARCELO_NAME" "$PARCELO_SIZE" "$PARCELO_TYPE" "$PARCELO_SIGNATURE" > "$log.$PARCELO_ID.file"
echo "said on standard output by $PARCELO_ID"
case "$PARCELO_TEXT" in
fail*) printf 'end %s\n' "$PARCELO_ID" >> "$log"; exit 7 ;;
hang*) sleep 120 & echo "$!" > "$log.sleeper"; wait; exit 0 ;;
esac
printf 'end %s\n' "$PARCELO_ID" >> "$log"
)");
    }
    const QString command = QStringLiteral("sh %1 %2 \"two words\"").arg(script, log);
    const QStringList exec = {"--json", "--exec", command, "--exec-timeout", "2"};
    auto logLines = [&] { return QString::fromUtf8(fileContent(log)).split('\n', Qt::SkipEmptyParts); };

    auto first = watch(exec);
    const QString multiLine = QStringLiteral("reads standard input\n第二行 ✓");
    const QByteArray data = randomBytes(40000, 71);
    const int64_t a = send(multiLine);
    const int64_t b = send(QStringLiteral("fail, please"));
    const int64_t c = send(QStringLiteral("hang, please"));
    const int64_t d = send(QStringLiteral("with a file"), QStringLiteral("pic.bin"), data);
    ASSERT_TRUE(a > 0 && b > 0 && c > 0 && d > 0);
    ASSERT_TRUE(first->waitForOut(QStringLiteral("\"saved\":\"%1\"").arg(inFolder("pic.bin"))))
        << first->err.toStdString();
    const int64_t e = send(QStringLiteral("the last"));
    ASSERT_GT(e, 0);
    ASSERT_TRUE(first->waitFor([&] { return logLines().contains(QStringLiteral("end %1").arg(e)); }))
        << first->err.toStdString();

    // One at a time, in arrival order; the hanging one was stopped, the failing one reported.
    const QString tail = QStringLiteral(" two words");
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("begin %1").arg(a) + tail, QStringLiteral("end %1").arg(a),
                           QStringLiteral("begin %1").arg(b) + tail, QStringLiteral("end %1").arg(b),
                           QStringLiteral("begin %1").arg(c) + tail, QStringLiteral("begin %1").arg(d) + tail,
                           QStringLiteral("end %1").arg(d), QStringLiteral("begin %1").arg(e) + tail,
                           QStringLiteral("end %1").arg(e)}));
    EXPECT_TRUE(first->err.contains(
        QStringLiteral("parcelo: the command for message %1 ended with status 7\n").arg(b)))
        << first->err.toStdString();
    EXPECT_TRUE(first->err.contains(
        QStringLiteral("parcelo: the command for message %1 ran past 2 s and was stopped\n").arg(c)))
        << first->err.toStdString();
    const qint64 sleeper = fileContent(log + ".sleeper").trimmed().toLongLong();
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(processRuns(sleeper)) << "what the hanging command started lives on";
    // The text both ways; the file's facts only for the message with a file, which was saved first.
    EXPECT_EQ(QString::fromUtf8(fileContent(QStringLiteral("%1.%2.stdin").arg(log).arg(a))), multiLine);
    EXPECT_EQ(QString::fromUtf8(fileContent(QStringLiteral("%1.%2.text").arg(log).arg(a))), multiLine);
    std::map<int64_t, QJsonObject> listed;
    for (const QString& line : parcelo({"list", "--json"}).out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        listed[object["id"].toInteger()] = object;
    }
    EXPECT_EQ(QString::fromUtf8(fileContent(QStringLiteral("%1.%2.file").arg(log).arg(a))),
              QStringLiteral("||||%1").arg(listed[a]["signature"].toString()));
    const QJsonObject attachment = listed[d]["attachment"].toObject();
    ASSERT_FALSE(attachment["type"].toString().isEmpty());
    EXPECT_EQ(QString::fromUtf8(fileContent(QStringLiteral("%1.%2.file").arg(log).arg(d))),
              QStringLiteral("%1|pic.bin|%2|%3|%4")
                  .arg(inFolder("pic.bin"))
                  .arg(data.size())
                  .arg(attachment["type"].toString(), listed[d]["signature"].toString()));
    // Standard output stayed the receiver's: JSON lines only; the command's words went to standard error.
    for (const QString& line : first->outLines())
        EXPECT_FALSE(QJsonDocument::fromJson(line.toUtf8()).isNull()) << line.toStdString();
    EXPECT_TRUE(first->err.contains(QStringLiteral("said on standard output by %1").arg(a)))
        << first->err.toStdString();
    EXPECT_EQ(first->stopWith(SIGTERM), 0);

    // Ended while a command runs and another waits: both run at the next start, in order.
    auto second = watch({"--exec", command, "--exec-timeout", "600"});
    const int64_t f = send(QStringLiteral("hang at the end"));
    const int64_t g = send(QStringLiteral("waits behind it"));
    ASSERT_TRUE(f > 0 && g > 0);
    ASSERT_TRUE(second->waitFor([&] {
        return logLines().contains(QStringLiteral("begin %1").arg(f) + tail);
    })) << second->err.toStdString();
    ASSERT_TRUE(second->waitForOut(QStringLiteral("%1\t").arg(g))) << second->out.toStdString();
    const qint64 secondSleeper = fileContent(log + ".sleeper").trimmed().toLongLong();
    EXPECT_EQ(second->stopWith(SIGTERM), 0);
    EXPECT_FALSE(processRuns(secondSleeper));
    EXPECT_FALSE(logLines().contains(QStringLiteral("begin %1").arg(g) + tail));

    const qsizetype before = logLines().size();
    auto third = watch(exec);
    ASSERT_TRUE(third->waitFor([&] { return logLines().contains(QStringLiteral("end %1").arg(g)); }))
        << third->err.toStdString();
    EXPECT_EQ(logLines().mid(before),
              (QStringList{QStringLiteral("begin %1").arg(f) + tail, QStringLiteral("begin %1").arg(g) + tail,
                           QStringLiteral("end %1").arg(g)}));
    EXPECT_EQ(third->stopWith(SIGTERM), 0);
    // Every command ran: a fourth start runs none again.
    auto fourth = watch(exec);
    TestSupport::spin(std::chrono::seconds(2));
    EXPECT_EQ(fourth->stopWith(SIGTERM), 0);
    EXPECT_EQ(logLines().size(), before + 3);
}

}  // namespace

// A sealed file comes down encrypted into the partial data like any other and is opened only once
// whole: a watch stopped part-way keeps the encrypted part, the next asks for the rest alone and
// opens it, byte for byte what was sent.
TEST_F(Watch, StoppedSealedDownloadResumesAndOpensWhole) {
    QFile keyFile(home + "/sealing.key");
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QByteArray publicKey = keyFile.readAll().left(32);
    ASSERT_EQ(publicKey.size(), 32);
    const QByteArray big = randomBytes(5 * 1024 * 1024 + 321, 23);
    const auto sealed = PageSealer::sealFile(big, ResumableUpload::kChunkBytes - 17);
    const QByteArray envelope = PageSealer::sealEnvelope(
        PageSealer::envelopeJson(sealed, QStringLiteral("sealed-big.bin"), QStringLiteral("application/octet-stream")),
        publicKey);

    proxy->setAnswerBytesPerSecond(512 * 1024);
    auto first = watch();
    const int64_t bigID = sendSealedFileFromWeb(service->port(), toid, sealed.encrypted, envelope).msgID;
    ASSERT_GT(bigID, 0);
    ASSERT_TRUE(first->waitForOut(QStringLiteral("%1\t").arg(bigID))) << first->err.toStdString();
    const QString tmp = home + "/tmp";
    ASSERT_TRUE(first->waitFor([&] { return largestPartial() >= 256 * 1024; })) << first->err.toStdString();
    EXPECT_EQ(first->stopWith(SIGTERM), 0) << first->err.toStdString();

    // Between the runs only ciphertext is kept: the partial data is the encrypted file's beginning.
    const QStringList partials = QDir(tmp).entryList(QDir::Files);
    ASSERT_EQ(partials.size(), 1) << partials.join(' ').toStdString();
    const qint64 kept = QFileInfo(tmp + "/" + partials.front()).size();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, sealed.encrypted.size());
    EXPECT_EQ(fileContent(tmp + "/" + partials.front()), sealed.encrypted.left(kept));
    EXPECT_EQ(entriesUnder(folder), QStringList());

    proxy->setAnswerBytesPerSecond(0);
    const int headsBefore = static_cast<int>(proxy->requestHeads().size());
    auto second = watch();
    ASSERT_TRUE(second->waitForOut(inFolder("sealed-big.bin") + "\n")) << second->out.toStdString() << second->err.toStdString();
    EXPECT_EQ(fileContent(inFolder("sealed-big.bin")), big);
    EXPECT_EQ(second->stopWith(SIGTERM), 0);
    const std::vector<std::string> heads = proxy->requestHeads();
    int ranged = 0;
    for (size_t i = static_cast<size_t>(headsBefore); i < heads.size(); ++i)
        if (QString::fromStdString(heads[i]).toLower().contains(QStringLiteral("\r\nrange: bytes=%1-\r\n").arg(kept))) ++ranged;
    EXPECT_EQ(ranged, 1);
    EXPECT_EQ(QDir(tmp).entryList(QDir::Files), QStringList());
    EXPECT_EQ(entriesUnder(folder), QStringList{"sealed-big.bin"});
}

// The `parcelo` program against peers that mean harm: attachment names that climb out of folders
// or hide themselves, replies that never end, nest without end or inflate without end, files
// larger than they say, pictures that are not pictures. Each run must end in a clear error or a
// sound result, write nothing outside the profile and the folder given to `get --to`, and keep its
// memory bounded (its peak resident size is printed as key=value).
#include "support/FakeService.h"
#include "support/ProgramRun.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

const QString kFetch = QStringLiteral("Main.getNewMsg");

using CliRun = ProgramRun;

// `size` zero bytes, gzip-compressed: a small body that inflates to a large one.
std::string gzipBomb(qint64 size) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(1 << 20, '\0');
    std::string out;
    char chunk[1 << 16];
    qint64 left = size;
    for (;;) {
        const qint64 take = std::min<qint64>(left, static_cast<qint64>(zeros.size()));
        stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
        stream.avail_in = static_cast<uInt>(take);
        left -= take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            deflate(&stream, flush);
            out.append(chunk, sizeof chunk - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&stream);
    return out;
}

// A plain HTTP server in a thread of this process, for files and for replies the fake service
// cannot give (it enciphers everything it says).
struct HostileServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) QThread::msleep(1);
    }
    ~HostileServer() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
};

bool visibleAndHarmless(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-'))) return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return false;
    }
    return true;
}

}  // namespace

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestSupport::makeTempDir(QStringLiteral("parcelo-hostile"));
        home = root + "/home";
        target = root + "/target";
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(QDir().mkpath(target));
        service.answer(QStringLiteral("Main.regDevice"), FakeService::reply(0, R"({"toid":"30001"})"));
        service.answer(QStringLiteral("Main.deleteMsg"), FakeService::reply(0));
        service.answer(kFetch, FakeService::reply(0, "[]"));
        files.start();
    }

    CliRun parcelo(const QStringList& arguments, const QString& serviceHost = QString()) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("ORVIX_PARCELO_HWADDR"), QStringLiteral("0A:1B:2C:3D:4E:5F"));
        return runParcelo(QStringList{"--home", home, "--service-host", serviceHost.isEmpty() ? service.host() : serviceHost} + arguments,
                          environment);
    }

    // A list of messages with attachments at `files`, as the fetch answers it.
    void offer(const std::vector<std::tuple<int, QString, QString, qint64>>& messages) {
        QByteArray list = "[";
        for (const auto& [id, name, path, size] : messages) {
            if (list.size() > 1) list += ",";
            QByteArray escaped;
            for (QChar c : name) {
                escaped += c.unicode() < 0x20 || c == QLatin1Char('"') || c == QLatin1Char('\\')
                               ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUtf8()
                               : QString(c).toUtf8();
            }
            list += QStringLiteral(R"({"msgid":"%1","content":"c","createtime":"1700000000","updatetime":"1700000000",)"
                                   R"("fileurl":"%2","filename":"%3","filesize":"%4","filetype":"bin"})")
                        .arg(id)
                        .arg(files.url(path), QString::fromUtf8(escaped))
                        .arg(size)
                        .toUtf8();
        }
        service.answer(kFetch, FakeService::reply(0, list + "]"));
    }

    // Nothing but the profile and the target folder under the root.
    void expectNothingOutside() {
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList{"home", "target"}));
        EXPECT_FALSE(QFileInfo::exists(QDir(root).absoluteFilePath("../escape.bin")));
    }

    QString root;
    QString home;
    QString target;
    FakeService service;
    HostileServer files;
};

TEST_F(HostilePeer, AttachmentNamesCannotLeaveOrHideInTheFolder) {
    const QStringList names = {
        "../../escape.bin", "../escape.bin", "/etc/passwd", "dir/inside.txt", QStringLiteral("nul%1byte.txt").arg(QChar(0)),
        QString(10000, QLatin1Char('x')), QStringLiteral("bell%1and%2tab.txt").arg(QChar(7)).arg(QChar(9)),
        QStringLiteral("%1gpj.exe").arg(QChar(0x202E)), ".bash_login", "-rf", "..", ".", "",
    };
    std::vector<std::tuple<int, QString, QString, qint64>> messages;
    for (int i = 0; i < names.size(); ++i) {
        const std::string body = "attachment " + std::to_string(i);
        files.server.Get("/f/" + std::to_string(i), [body](const httplib::Request&, httplib::Response& r) {
            r.set_content(body, "application/octet-stream");
        });
        messages.emplace_back(100 + i, names[i], QStringLiteral("/f/%1").arg(i), static_cast<qint64>(body.size()));
    }
    offer(messages);
    const CliRun pulled = parcelo({"pull"});
    ASSERT_EQ(pulled.status, 0) << pulled.err.toStdString();

    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        const CliRun got = parcelo({"get", QString::number(100 + i), "--to", target});
        ASSERT_EQ(got.status, 0) << got.err.toStdString();
        const QFileInfo placed(got.out.trimmed());
        EXPECT_EQ(placed.absolutePath(), QDir(target).absolutePath());
        EXPECT_TRUE(visibleAndHarmless(placed.fileName())) << placed.fileName().toStdString();
        EXPECT_LE(placed.fileName().toUtf8().size(), 255);
        QFile file(placed.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), "attachment " + std::to_string(i));
    }
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), names.size());
    // The profile keeps its attachments under names of its own.
    QDirIterator stored(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (stored.hasNext()) {
        stored.next();
        EXPECT_FALSE(stored.fileName().contains("escape")) << stored.filePath().toStdString();
        EXPECT_FALSE(stored.fileName().startsWith(".bash")) << stored.filePath().toStdString();
    }
    expectNothingOutside();
}

TEST_F(HostilePeer, EndlessRepliesAndBombsEndInAClearErrorWithBoundedMemory) {
    constexpr qint64 kMiB = 1024 * 1024;
    const std::string bomb = gzipBomb(512 * kMiB);
    const std::string oneMiB(kMiB, '[');
    // The service host of some cases: a reply of 1 GiB, or a gzip bomb.
    HostileServer endless;
    std::atomic<bool> answerWithBomb{false};
    endless.server.Get("/intf.php", [&](const httplib::Request&, httplib::Response& r) {
        if (answerWithBomb) {
            r.set_header("Content-Encoding", "gzip");
            r.set_content(bomb, "application/json");
            return;
        }
        r.set_content_provider(1024 * kMiB, "application/json", [&](size_t, size_t, httplib::DataSink& sink) {
            return sink.write(oneMiB.data(), oneMiB.size());
        });
    });
    endless.start();
    files.server.Get("/bomb", [&](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Encoding", "gzip");
        r.set_content(bomb, "application/octet-stream");
    });
    files.server.Get("/big", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(256 * kMiB, "application/octet-stream", [&](size_t, size_t, httplib::DataSink& sink) {
            return sink.write(oneMiB.data(), oneMiB.size());
        });
    });
    const std::string notAPicture = "GIF89a? no, just words pretending to be a picture";
    files.server.Get("/photo.jpg", [&](const httplib::Request&, httplib::Response& r) { r.set_content(notAPicture, "image/jpeg"); });

    // Replies of the service that would exhaust memory or the stack.
    struct ReplyCase {
        const char* name;
        bool endlessHost;  // else the fake service, answering `fetch`
        bool bomb;
        QByteArray fetch;
    } replies[] = {
        {"reply_1GiB", true, false, {}},
        {"reply_gzip_bomb", true, true, {}},
        {"reply_100000_nested_arrays", false, false, FakeService::reply(0, QByteArray(100000, '[') + QByteArray(100000, ']'))},
    };
    for (const ReplyCase& c : replies) {
        SCOPED_TRACE(c.name);
        if (!c.fetch.isEmpty()) service.answer(kFetch, c.fetch);
        answerWithBomb = c.bomb;
        const CliRun run = parcelo({"pull"}, c.endlessHost ? endless.host() : service.host());
        std::printf("%s_exit=%d %s_peak_rss_kib=%lld\n", c.name, run.status, c.name, run.peakKiB);
        ASSERT_GE(run.status, 0) << "the program did not end by itself";
        // A clear error, or nothing stored: never a crash or a half-read list.
        if (run.status != 0) {
            EXPECT_FALSE(run.err.trimmed().isEmpty());
        } else {
            EXPECT_TRUE(run.out.contains(QStringLiteral("no new messages"))) << run.out.toStdString();
        }
        EXPECT_LT(run.peakKiB, 512 * 1024);
    }

    // Attachments that lie about themselves.
    offer({{201, "bomb.bin", "/bomb", 1000}, {202, "big.bin", "/big", 1000},
           {203, "photo.jpg", "/photo.jpg", static_cast<qint64>(notAPicture.size())}});
    ASSERT_EQ(parcelo({"pull"}).status, 0);
    struct FileCase {
        const char* name;
        int id;
        bool delivered;
    } attachments[] = {{"gzip_bomb_file", 201, false}, {"file_far_larger_than_stated", 202, false}, {"picture_that_is_not_one", 203, true}};
    for (const FileCase& c : attachments) {
        SCOPED_TRACE(c.name);
        const CliRun run = parcelo({"get", QString::number(c.id), "--to", target});
        std::printf("%s_exit=%d %s_peak_rss_kib=%lld\n", c.name, run.status, c.name, run.peakKiB);
        ASSERT_GE(run.status, 0) << "the program did not end by itself";
        EXPECT_LT(run.peakKiB, 512 * 1024);
        if (c.delivered) {
            // Stored as the file it is; that it does not decode as a picture is no reason to lose it.
            ASSERT_EQ(run.status, 0) << run.err.toStdString();
            QFile file(run.out.trimmed());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll().toStdString(), notAPicture);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.err.contains("larger than the 1000 bytes expected")) << run.err.toStdString();
        }
    }
    EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // Nothing of the lies stayed in the profile either.
    qint64 stored = 0;
    QDirIterator everything(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (everything.hasNext()) stored += QFileInfo(everything.next()).size();
    EXPECT_LT(stored, 16 * kMiB);
    expectNothingOutside();
}

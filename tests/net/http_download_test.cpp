/*
 * Downloads HTTPRequest bodies to files from FileServer, a raw server that can honour or ignore
 * Range, label its body gzip, and stall or drop after a byte count. Each test builds a request
 * through download(), runs it through HttpCall, and then checks the destination, the temporary
 * file, the recorded request heads and the fractions reported to ProgressRecorder. The cases cover
 * replacing an older destination, resuming from a temporary file, interruption by cancel or drop,
 * gzip inflation, error pages, a failed move, and temporary names generated in the profile's
 * temporary directory.
 */
#include "support/FileBytes.h"
#include "support/HttpCall.h"
#include "support/HttpRawServer.h"
#include "support/HttpTestServer.h"
#include "TestSupport.h"

#include "net/HTTPRequest.h"
#include "platform/AppPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <zlib.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

// Records the fractions a request reports, as the progress views of the client would get them.
class ProgressRecorder : public QObject {
    Q_OBJECT
public:
    // Q_INVOKABLE makes the method callable by name through Qt's meta-object system; each call
    // appends one fraction in arrival order.
    Q_INVOKABLE void setProgress(float progress) { values.push_back(progress); }
    std::vector<float> values;
};

namespace {

// A deterministic body whose bytes vary with position, so a misplaced or repeated range fails the
// byte comparison.
QByteArray servedBody(int size) {
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i) body[i] = static_cast<char>((static_cast<unsigned>(i) * 7919u + static_cast<unsigned>(i) / 251u) & 0xffu);
    return body;
}

// A one-shot deflate into a buffer sized by deflateBound plus slack, so a single Z_FINISH call
// completes the stream. The buffer is then trimmed to total_out.
QByteArray gzipped(const QByteArray& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, data.size()) + 64), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

enum class RangeMode { Honour, Ignore };

// A file server that answers "Range" with 206 and "Content-Range", or ignores it, as told.
struct FileServer {
    QByteArray body;
    // These settings are atomic because the test thread changes them between requests while the
    // server thread reads them in serve().
    std::atomic<RangeMode> mode{RangeMode::Honour};
    std::atomic<int> stallAfter{-1};  // >= 0: send this many body bytes, then hold the connection
    std::atomic<int> dropAfter{-1};   // >= 0: send this many body bytes, then close
    QByteArray contentEncoding;
    HttpRawServer raw;

    // Members are initialised in declaration order, so `body` is set before `raw` starts calling
    // serve() on its connections.
    explicit FileServer(QByteArray served)
        : body(std::move(served)), raw([this](int fd, int) { serve(fd); }) {}

    void serve(int fd) {
        QByteArray request = raw.readRequest(fd);
        QByteArray range = rawHeader(request, "Range");
        qint64 from = 0;
        QByteArray head;
        // In Ignore mode, a Range header still gets a 200 with the whole body.
        if (!range.isEmpty() && mode == RangeMode::Honour) {
            // Parses "bytes=N-" the same way as the judgement tests: the digits between "bytes="
            // and '-'.
            from = range.mid(6, range.indexOf('-') - 6).toLongLong();
            head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + "-" +
                   QByteArray::number(body.size() - 1) + "/" + QByteArray::number(body.size()) + "\r\n";
        } else {
            head = "HTTP/1.1 200 OK\r\n";
        }
        QByteArray rest = body.mid(from);
        if (!contentEncoding.isEmpty()) head += "Content-Encoding: " + contentEncoding + "\r\n";
        // Content-Length always announces the full rest, so a stall or drop leaves the body short
        // of what was promised.
        head += "Content-Length: " + QByteArray::number(rest.size()) + "\r\n\r\n";
        HttpRawServer::sendAll(fd, head);
        if (stallAfter >= 0) {
            HttpRawServer::sendAll(fd, rest.left(stallAfter));
            // Holds the connection open until the server stops, so only a cancel from the client
            // ends the request.
            raw.waitForStop();
            return;
        }
        if (dropAfter >= 0) {
            HttpRawServer::sendAll(fd, rest.left(dropAfter));
            return;
        }
        // Two halves, so that a progress view sees the transfer under way.
        HttpRawServer::sendAll(fd, rest.left(rest.size() / 2));
        HttpRawServer::sendAll(fd, rest.mid(rest.size() / 2));
    }
};

// Builds a file download with both paths and the resume flag set, and a 90-second timeout.
std::unique_ptr<HTTPRequest> download(const QUrl& url, const QString& temp, const QString& destination, bool resume) {
    auto request = HTTPRequest::requestWithURL(url);
    request->setDownloadDestinationPath(destination);
    request->setTemporaryFileDownloadPath(temp);
    request->setAllowResumeForFileDownloads(resume);
    request->setTimeOutSeconds(90);
    return request;
}

// Every call of the request thread before this point has been delivered once a later request has.
void drainRequestThread() {
    // Uses a separate server and a trivial request whose completion serves as the marker the
    // function waits for.
    HttpTestServer marker;
    marker.server().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("m", "text/plain"); });
    marker.start();
    HttpCall call(marker.url("/"));
    ASSERT_TRUE(call.startAndWait());
}

}  // namespace

TEST(HTTPRequestDownload, BodyEndsUpInDestinationReplacingOldFile) {
    QByteArray served = servedBody(300000);
    FileServer server(served);
    QString dir = TestSupport::makeTempDir();
    QString temp = dir + "/part.tmp";
    QString destination = dir + "/file.bin";
    // An older destination file exists before the start and must be replaced by the downloaded
    // body.
    writeFile(destination, "an older file that must be replaced");

    ProgressRecorder progress;
    HttpCall call(download(server.raw.url("/file"), temp, destination, true));
    call.request->setDownloadProgressDelegate(&progress);
    ASSERT_TRUE(call.startAndWait());
    ASSERT_EQ(call.errorCode(), 0);
    EXPECT_TRUE(readFile(destination) == served);
    EXPECT_FALSE(QFileInfo::exists(temp));
    // A file download keeps no body in memory.
    EXPECT_TRUE(call.delegate.data.isEmpty());
    EXPECT_EQ(call.request->downloadDestinationPath(), destination);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
    // The fractions never go down and end at exactly 1.
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    EXPECT_TRUE(rawHeader(server.raw.requests()[0], "Range").isEmpty());  // no temporary file yet
}

// "ignored range rewrites" still sends a Range, but the server answers 200, so the 'g' bytes must
// be discarded. "resume not allowed" sends no Range even though a temporary file exists.
TEST(HTTPRequestDownload, ResumeFromTemporaryFile) {
    QByteArray served = servedBody(100000);
    struct Case {
        const char* name;
        bool resume;
        QByteArray existing;  // null: no temporary file before the start
        RangeMode mode;
        QByteArray expectedRange;
        quint64 expectedPartial;
    } cases[] = {
        {"honoured range appends", true, served.left(1000), RangeMode::Honour, "bytes=1000-", 1000},
        {"ignored range rewrites", true, QByteArray(1000, 'g'), RangeMode::Ignore, "bytes=1000-", 0},
        {"no temporary file", true, QByteArray(), RangeMode::Honour, "", 0},
        {"resume not allowed", false, QByteArray(1000, 'g'), RangeMode::Honour, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileServer server(served);
        server.mode = c.mode;
        QString dir = TestSupport::makeTempDir();
        QString temp = dir + "/part.tmp";
        QString destination = dir + "/file.bin";
        if (!c.existing.isNull()) writeFile(temp, c.existing);

        ProgressRecorder progress;
        HttpCall call(download(server.raw.url("/file"), temp, destination, c.resume));
        call.request->setDownloadProgressDelegate(&progress);
        ASSERT_TRUE(call.startAndWait());
        ASSERT_EQ(call.errorCode(), 0);
        EXPECT_TRUE(readFile(destination) == served);
        EXPECT_FALSE(QFileInfo::exists(temp));
        // The bytes taken over from the temporary file: 1000 only when the range was honoured,
        // otherwise 0.
        EXPECT_EQ(call.request->partialDownloadSize(), c.expectedPartial);

        ASSERT_EQ(server.raw.requests().size(), 1u);
        QByteArray head = server.raw.requests()[0];
        EXPECT_EQ(rawHeader(head, "Range"), c.expectedRange);
        // When a Range is sent, it follows User-Agent and Accept-Encoding in the request head.
        if (!c.expectedRange.isEmpty()) {
            EXPECT_LT(head.indexOf("User-Agent:"), head.indexOf("Accept-Encoding:"));
            EXPECT_LT(head.indexOf("Accept-Encoding:"), head.indexOf("Range:"));
        }
        ASSERT_FALSE(progress.values.empty());
        EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
        for (float value : progress.values) {
            // No fraction may fall below the share already on disk. In the honoured case this is
            // 1000 / 100000 = 0.01; in the other cases it is 0.
            EXPECT_GE(value, static_cast<float>(c.expectedPartial) / served.size() - 1e-6f);
        }
    }
}

TEST(HTTPRequestDownload, InterruptedDownloadKeepsTemporaryFileOnlyWhenResumable) {
    QByteArray served = servedBody(50000);
    struct Case {
        const char* name;
        bool resume;
        bool byCancel;  // else the connection drops (twice, so the resend fails too)
    } cases[] = {
        {"cancelled, resumable", true, true},
        {"cancelled, not resumable", false, true},
        {"dropped, resumable", true, false},
        {"dropped, not resumable", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileServer server(served);
        QString dir = TestSupport::makeTempDir();
        QString temp = dir + "/part.tmp";
        QString destination = dir + "/file.bin";
        // Both variants stop after 5000 body bytes: a stall waits for the cancel, a drop ends the
        // answer short.
        if (c.byCancel) {
            server.stallAfter = 5000;
        } else {
            server.dropAfter = 5000;
        }
        HttpCall call(download(server.raw.url("/file"), temp, destination, c.resume));
        call.request->startAsynchronous();
        if (c.byCancel) {
            // The cancel comes only once all 5000 bytes are on disk, so the size of the kept file
            // is known.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return QFileInfo(temp).size() == 5000; }));
            call.request->clearDelegatesAndCancel();
            // After clearDelegatesAndCancel, the delegate must receive no call, even once the
            // request thread has delivered everything queued before the marker.
            drainRequestThread();
            EXPECT_EQ(call.delegate.calls(), 0);
        } else {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return call.delegate.calls() > 0; }));
            EXPECT_EQ(call.errorCode(), HTTPRequest::ConnectionFailureErrorType);
        }
        EXPECT_FALSE(QFileInfo::exists(destination));
        // The temporary file survives exactly when resuming is allowed.
        EXPECT_EQ(QFileInfo::exists(temp), c.resume);
        if (!c.resume) continue;
        // A dropped connection is resent once, resuming after the first 5000 bytes; that one
        // drops 5000 bytes later too.
        qint64 kept = c.byCancel ? 5000 : 10000;
        EXPECT_EQ(QFileInfo(temp).size(), kept);
        if (!c.byCancel) {
            // The resend after the first drop asked from byte 5000.
            EXPECT_EQ(rawHeader(server.raw.requests().back(), "Range"), QByteArray("bytes=5000-"));
        }

        // The next attempt with the same temporary path picks up where this one stopped.
        server.stallAfter = -1;
        server.dropAfter = -1;
        HttpCall again(download(server.raw.url("/file"), temp, destination, true));
        ASSERT_TRUE(again.startAndWait());
        ASSERT_EQ(again.errorCode(), 0);
        // The next attempt asks from the kept length: bytes=5000- after a cancel, bytes=10000-
        // after two drops.
        EXPECT_EQ(rawHeader(server.raw.requests().back(), "Range"), "bytes=" + QByteArray::number(kept) + "-");
        EXPECT_TRUE(readFile(destination) == served);
    }
}

TEST(HTTPRequestDownload, GzipBodyIsInflatedIntoDestination) {
    QByteArray plain = servedBody(80000);
    // The server sends the compressed bytes, and its Content-Length counts them rather than the
    // 80000 plain bytes.
    FileServer server(gzipped(plain));
    server.contentEncoding = "gzip";
    QString dir = TestSupport::makeTempDir();
    HttpCall call(download(server.raw.url("/file"), dir + "/part.tmp", dir + "/file.bin", true));
    ASSERT_TRUE(call.startAndWait());
    ASSERT_EQ(call.errorCode(), 0);
    EXPECT_TRUE(readFile(dir + "/file.bin") == plain);
    EXPECT_FALSE(QFileInfo::exists(dir + "/part.tmp"));

    // A body that claims gzip but is not: code 11, and no half-written destination.
    FileServer liar(servedBody(5000));
    liar.contentEncoding = "gzip";
    HttpCall bad(download(liar.raw.url("/file"), dir + "/bad.tmp", dir + "/bad.bin", true));
    ASSERT_TRUE(bad.startAndWait());
    // Random bytes labelled gzip cannot be inflated, so the download fails with a compression
    // error.
    EXPECT_EQ(bad.errorCode(), HTTPRequest::CompressionError);
    EXPECT_FALSE(QFileInfo::exists(dir + "/bad.bin"));
}

TEST(HTTPRequestDownload, ErrorPageAndFileErrors) {
    HttpTestServer server;
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;
        r.set_content("<html>not here</html>", "text/html");
    });
    server.server().Get("/file", [](const httplib::Request&, httplib::Response& r) { r.set_content("data", "application/octet-stream"); });
    server.start();
    QString dir = TestSupport::makeTempDir();

    // An error page is no file: the download fails and names the status.
    HttpCall page(download(server.url("/missing"), dir + "/page.tmp", dir + "/page.html", false));
    ASSERT_TRUE(page.startAndWait());
    EXPECT_EQ(page.errorCode(), HTTPRequest::UnexpectedStatusErrorType);
    EXPECT_EQ(page.delegate.status, 404);
    EXPECT_EQ(page.delegate.error->description, QString("The server answered with status 404"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/page.html"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/page.tmp"));

    QString temp = dir + "/move.tmp";
    // The destination's folder does not exist, so the final move fails, and the description names
    // both paths.
    QString destination = dir + "/no-such-dir/file.bin";
    HttpCall move(download(server.url("/file"), temp, destination, false));
    ASSERT_TRUE(move.startAndWait());
    EXPECT_EQ(move.errorCode(), HTTPRequest::FileManagementError);
    EXPECT_EQ(move.delegate.error->description, QString("Failed to move file from '%1' to '%2'").arg(temp, destination));
}

TEST(HTTPRequestDownload, GeneratedTemporaryFileIsCleanedUp) {
    QString profile = TestSupport::makeTempDir();
    QString dir = TestSupport::makeTempDir();
    // Sets the profile root, which decides where AppPaths puts the temporary directory for
    // downloads given no temporary path.
    AppPaths::setProfileRoot(profile);
    QString tempRoot = AppPaths::temporaryDirectory();
    ASSERT_FALSE(tempRoot.isEmpty());
    QByteArray served = servedBody(20000);
    FileServer server(served);

    // An empty temporary path makes the request generate a name inside tempRoot, which must be
    // empty again after success.
    HttpCall ok(download(server.raw.url("/file"), QString(), dir + "/file.bin", true));
    ASSERT_TRUE(ok.startAndWait());
    EXPECT_EQ(ok.errorCode(), 0);
    EXPECT_TRUE(readFile(dir + "/file.bin") == served);
    EXPECT_TRUE(QDir(tempRoot).isEmpty());

    // While it runs, the body goes to the application's temporary directory.
    server.stallAfter = 100;
    HttpCall held(download(server.raw.url("/file"), QString(), dir + "/held.bin", true));
    held.request->startAsynchronous();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return QDir(tempRoot).entryList(QDir::Files).size() == 1; }));
    // A plain cancel, unlike clearDelegatesAndCancel, still reaches the delegate, which is what
    // the wait below relies on.
    held.request->cancel();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return held.delegate.calls() > 0; }));
    EXPECT_TRUE(QDir(tempRoot).isEmpty());  // a name nobody knows is no base to resume from

    server.stallAfter = -1;
    // A dropped connection must also leave no generated temporary file behind.
    server.dropAfter = 100;
    HttpCall failed(download(server.raw.url("/file"), QString(), dir + "/other.bin", true));
    ASSERT_TRUE(failed.startAndWait());
    EXPECT_EQ(failed.errorCode(), HTTPRequest::ConnectionFailureErrorType);
    EXPECT_TRUE(QDir(tempRoot).isEmpty());
    // Clears the profile root so later tests do not inherit this profile.
    AppPaths::setProfileRoot(QString());
}

#include "http_download_test.moc"

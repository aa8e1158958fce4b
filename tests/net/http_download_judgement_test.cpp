// Downloads to a file against servers that answer with anything but the file: each case must end
// in a failure that says what went wrong, with no error page or foreign range in the temporary
// file, and with the temporary file kept exactly when it is still the start of the real file.
#include "support/FileBytes.h"
#include "support/HttpCall.h"
#include "support/HttpRawServer.h"
#include "TestSupport.h"

#include "net/HTTPRequest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Builds a deterministic body whose bytes depend on their position, so a range taken from the
// wrong offset differs from the true file in the byte comparisons below. It is identical on every
// run.
QByteArray fileBody(int size) {
    QByteArray body(size, '\0');
    for (int i = 0; i < size; ++i) body[i] = static_cast<char>((static_cast<unsigned>(i) * 2654435761u >> 13) & 0xffu);
    return body;
}

// 300000 bytes leaves room for the cuts at 1000, 5000, 70000 and 140000 used by the cases.
const QByteArray kServed = fileBody(300000);
// An error page of the kind that was once saved as an attachment.
const QByteArray kErrorPage = "<html><body>500 Internal Server Error</body></html>";

// Reads a "bytes=N-" header: mid(6, …) skips the six characters of "bytes=" and takes the digits
// up to '-'. For example, "bytes=1000-" has its '-' at 10, so mid(6, 4) gives "1000". Answers -1
// when the request has no Range, that is, a download from the start.
qint64 rangeStart(const QByteArray& request) {
    const QByteArray range = rawHeader(request, "Range");
    if (range.isEmpty()) return -1;
    return range.mid(6, range.indexOf('-') - 6).toLongLong();
}

// A negative contentLength leaves out Content-Length, so the body ends only when the connection
// closes (the unannounced oversize case relies on this).
QByteArray head(const QByteArray& statusLine, const QByteArray& headers, qint64 contentLength) {
    QByteArray text = "HTTP/1.1 " + statusLine + "\r\n" + headers;
    if (contentLength >= 0) text += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    return text + "\r\n";
}

// A proper answer to whatever range was asked for: 206 from the asked byte, else 200.
QByteArray properAnswer(const QByteArray& request, qint64 bodyLimit = -1) {
    // -1 without a Range header; the whole file is then sent with 200.
    const qint64 from = rangeStart(request);
    QByteArray rest = kServed.mid(from < 0 ? 0 : from);
    QByteArray text;
    if (from >= 0) {
        // For example, a request from 1000 gets "Content-Range: bytes 1000-299999/300000" and
        // Content-Length 299000.
        text = head("206 Partial Content",
                    "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(kServed.size() - 1) +
                        "/" + QByteArray::number(kServed.size()) + "\r\n",
                    rest.size());
    } else {
        text = head("200 OK", "", rest.size());
    }
    // bodyLimit cuts the body while Content-Length still announces the full rest, so the client
    // sees the connection end early. With a limit of 70000 and no Range, 70000 of 300000 announced
    // bytes arrive.
    return text + (bodyLimit >= 0 ? rest.left(bodyLimit) : rest);
}

// One hostile server behaviour, the state of the temporary file before the download, and what must
// be true after it fails.
struct Case {
    const char* name;
    QByteArray existing;  // the temporary file before the start; null: none
    qint64 expectedSize;  // setExpectedDownloadSize, -1 unknown
    // What the server sends on every connection (the request thread resends once after a drop).
    std::function<QByteArray(const QByteArray& request)> answer;
    // The HTTPRequest error type the download must end with; the test asserts the call reports
    // exactly this code.
    int code;
    // The temporary file afterwards; null: it must be gone.
    std::function<QByteArray()> temporaryAfter;
};

}  // namespace

TEST(HTTPRequestDownloadJudgement, HostileAnswersFailAndKeepOnlyAValidPrefix) {
    const QByteArray prefix = kServed.left(1000);
    const qint64 size = kServed.size();
    // In "answer cut inside its body", the first request gets bytes 0–69999. The resend asks for
    // bytes=70000- and again gets 70000 bytes, so 140000 bytes stay in the temporary file.
    const Case cases[] = {
        {"500 page over a partial file", prefix, size,
         [](const QByteArray&) { return head("500 Internal Server Error", "Content-Type: text/html\r\n", kErrorPage.size()) + kErrorPage; },
         HTTPRequest::UnexpectedStatusErrorType, [&] { return prefix; }},
        {"404 page", QByteArray(), -1,
         [](const QByteArray&) { return head("404 Not Found", "Content-Type: text/html\r\n", 9) + "not here!"; },
         HTTPRequest::UnexpectedStatusErrorType, [] { return QByteArray(); }},
        {"416 for the range asked", prefix, size,
         [](const QByteArray&) { return head("416 Range Not Satisfiable", "", 0); },
         HTTPRequest::UnexpectedStatusErrorType, [] { return QByteArray(); }},
        {"answer cut inside its headers", prefix, size,
         [](const QByteArray&) { return QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/oc"); },
         HTTPRequest::ConnectionFailureErrorType, [&] { return prefix; }},
        {"answer cut inside its body", QByteArray(), size,
         [](const QByteArray& request) { return properAnswer(request, 70000); },
         HTTPRequest::ConnectionFailureErrorType, [] { return kServed.left(140000); }},  // resent once from 70000
        {"206 from the wrong byte", prefix, size,
         [&](const QByteArray&) {
             // The client asked from byte 1000 (the prefix exists), but this 206 starts at 0. The
             // range does not match, so the prefix must stay untouched.
             return head("206 Partial Content",
                         "Content-Range: bytes 0-" + QByteArray::number(size - 1) + "/" + QByteArray::number(size) + "\r\n",
                         size) +
                    kServed;
         },
         HTTPRequest::UnexpectedContentRangeErrorType, [&] { return prefix; }},
        {"206 that nobody asked for", QByteArray(), -1,
         [&](const QByteArray&) {
             // A 206 sent to a request that carried no Range header, because there was no
             // temporary file and the size was unknown.
             return head("206 Partial Content", "Content-Range: bytes 0-99/" + QByteArray::number(size) + "\r\n", 100) +
                    kServed.left(100);
         },
         HTTPRequest::UnexpectedContentRangeErrorType, [] { return QByteArray(); }},
        {"206 without Content-Range", prefix, size,
         [&](const QByteArray&) { return head("206 Partial Content", "", size - 1000) + kServed.mid(1000); },
         HTTPRequest::UnexpectedContentRangeErrorType, [&] { return prefix; }},
        {"longer than the known size, announced", QByteArray(), size,
         [&](const QByteArray&) { return head("200 OK", "", size + 500) + kServed + QByteArray(500, 'x'); },
         HTTPRequest::OversizedDownloadErrorType, [] { return QByteArray(); }},
        {"longer than the known size, unannounced", prefix, size,
         [&](const QByteArray&) {
             // With no Content-Length and "Connection: close", the body runs until the close:
             // 370000 bytes against a known 300000.
             return head("200 OK", "Connection: close\r\n", -1) + kServed + QByteArray(70000, 'x');
         },
         HTTPRequest::OversizedDownloadErrorType, [] { return QByteArray(); }},
        {"shorter than the known size", QByteArray(), size,
         [&](const QByteArray&) { return head("200 OK", "", size - 100) + kServed.left(size - 100); },
         HTTPRequest::IncompleteDownloadErrorType, [&] { return kServed.left(size - 100); }},
        {"shorter than announced, connection closed", QByteArray(), -1,
         [&](const QByteArray& request) {
             // Only the first request, sent without a Range, gets an answer: a 200 promising all
             // 300000 bytes but delivering 5000. The resend asks for bytes=5000- and gets nothing,
             // so the 5000 bytes are what remains.
             return rangeStart(request) < 0 ? head("200 OK", "", size) + kServed.left(5000) : QByteArray();
         },
         HTTPRequest::ConnectionFailureErrorType, [] { return kServed.left(5000); }},
    };
    // Each case gets a fresh server, temporary folder, request and retry, so no state carries over
    // between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every connection, including the resend after a drop, reads its request and sends this
        // case's answer; the server records each request head.
        HttpRawServer server([&](int fd, int) {
            const QByteArray request = server.readRequest(fd);
            HttpRawServer::sendAll(fd, c.answer(request));
        });
        const QString dir = TestSupport::makeTempDir();
        const QString temp = dir + "/part.tmp";
        const QString destination = dir + "/file.bin";
        // A null `existing` means no temporary file at all before the download starts.
        if (!c.existing.isNull()) writeFile(temp, c.existing);

        auto request = HTTPRequest::requestWithURL(server.url("/file"));
        request->setDownloadDestinationPath(destination);
        request->setTemporaryFileDownloadPath(temp);
        request->setAllowResumeForFileDownloads(true);
        request->setExpectedDownloadSize(c.expectedSize);
        HttpCall call(std::move(request));
        ASSERT_TRUE(call.startAndWait());
        // The error description is printed on a mismatch, to tell apart which failure happened
        // instead.
        ASSERT_EQ(call.errorCode(), c.code) << (call.delegate.error ? call.delegate.error->description.toStdString() : "success");
        // `finished` stays zero: the success callback must not run for any of these cases.
        EXPECT_EQ(call.delegate.finished, 0);
        EXPECT_EQ(call.delegate.error->domain, HTTPRequest::errorDomain());
        EXPECT_FALSE(QFileInfo::exists(destination));
        const QByteArray expectedTemp = c.temporaryAfter();
        // A null expectation means the temporary file must be gone; otherwise both its size and
        // its exact bytes must match.
        if (expectedTemp.isNull()) {
            EXPECT_FALSE(QFileInfo::exists(temp));
        } else {
            EXPECT_EQ(QFileInfo(temp).size(), expectedTemp.size());
            EXPECT_TRUE(readFile(temp) == expectedTemp);
        }
        // Status failures must carry the status itself in the delegate, and name it in the
        // description.
        if (c.code == HTTPRequest::UnexpectedStatusErrorType) {
            const int status = call.delegate.status;
            EXPECT_TRUE(status == 500 || status == 404 || status == 416);
            EXPECT_EQ(call.delegate.error->description, QString("The server answered with status %1").arg(status));
        }

        // Whatever is left is a base the next attempt can resume from to the whole file.
        HttpRawServer good([&](int fd, int) { HttpRawServer::sendAll(fd, properAnswer(good.readRequest(fd))); });
        auto again = HTTPRequest::requestWithURL(good.url("/file"));
        again->setDownloadDestinationPath(destination);
        again->setTemporaryFileDownloadPath(temp);
        again->setAllowResumeForFileDownloads(true);
        again->setExpectedDownloadSize(size);
        HttpCall retry(std::move(again));
        ASSERT_TRUE(retry.startAndWait());
        ASSERT_EQ(retry.errorCode(), 0) << retry.delegate.error->description.toStdString();
        EXPECT_TRUE(readFile(destination) == kServed);
        // The retry must ask from exactly the kept length, or send no Range at all when nothing
        // was kept. For "500 page over a partial file", 1000 bytes were kept, so the request
        // carries bytes=1000-. For the body cut, it carries bytes=140000-.
        EXPECT_EQ(rangeStart(good.requests().front()), expectedTemp.isEmpty() ? -1 : expectedTemp.size());
    }
}

// Correct answers, with or without a known size and with or without an honoured range, must all
// produce the whole file and remove the temporary file.
TEST(HTTPRequestDownloadJudgement, ProperAnswersSucceed) {
    const QByteArray prefix = kServed.left(4096);
    struct Proper {
        const char* name;
        QByteArray existing;
        qint64 expectedSize;
        bool honourRange;
    } cases[] = {
        {"200, size known", QByteArray(), kServed.size(), true},
        {"200, size unknown", QByteArray(), -1, true},
        {"206 continuing the partial file", prefix, kServed.size(), true},
        {"200 again over a partial file", prefix, kServed.size(), false},
    };
    for (const Proper& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRawServer server([&](int fd, int) {
            QByteArray request = server.readRequest(fd);
            // Replacing the request with one that has no Range makes properAnswer send a 200 with
            // the whole file. The client must then rewrite the 4096-byte prefix instead of
            // appending to it.
            if (!c.honourRange) request = "GET / HTTP/1.1\r\n\r\n";
            HttpRawServer::sendAll(fd, properAnswer(request));
        });
        const QString dir = TestSupport::makeTempDir();
        if (!c.existing.isNull()) writeFile(dir + "/part.tmp", c.existing);
        auto request = HTTPRequest::requestWithURL(server.url("/file"));
        request->setDownloadDestinationPath(dir + "/file.bin");
        request->setTemporaryFileDownloadPath(dir + "/part.tmp");
        request->setAllowResumeForFileDownloads(true);
        request->setExpectedDownloadSize(c.expectedSize);
        HttpCall call(std::move(request));
        ASSERT_TRUE(call.startAndWait());
        ASSERT_EQ(call.errorCode(), 0) << call.delegate.error->description.toStdString();
        EXPECT_TRUE(readFile(dir + "/file.bin") == kServed);
        EXPECT_FALSE(QFileInfo::exists(dir + "/part.tmp"));
    }
}

// Replies kept in memory are delivered whatever their status, but a reply cut inside its headers
// counts as a connection failure.
TEST(HTTPRequestDownloadJudgement, RepliesInMemoryAreNotJudgedButACutHeaderIsNoReply) {
    HttpRawServer server([&](int fd, int) {
        const QByteArray request = server.readRequest(fd);
        if (request.startsWith("GET /page")) {
            HttpRawServer::sendAll(fd, head("500 Internal Server Error", "", kErrorPage.size()) + kErrorPage);
        } else {
            // Every path other than /page gets headers that stop mid-name, with no blank line to
            // end them.
            HttpRawServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Le");
        }
    });
    HttpCall page(server.url("/page"));
    ASSERT_TRUE(page.startAndWait());
    // A 500 in memory is no error: the status and the error page come through as data.
    EXPECT_EQ(page.errorCode(), 0);
    EXPECT_EQ(page.delegate.status, 500);
    EXPECT_EQ(page.delegate.data, kErrorPage);

    HttpCall cut(server.url("/cut"));
    ASSERT_TRUE(cut.startAndWait());
    EXPECT_EQ(cut.errorCode(), HTTPRequest::ConnectionFailureErrorType);
    // /page is asked once and /cut twice, giving three recorded requests in all.
    EXPECT_EQ(server.requests().size(), 3u);  // the cut answer was asked for again once
}

namespace {
// `size` zero bytes, gzip-compressed (a thousand to one: a "bomb" of a few hundred KiB).
QByteArray gzippedZeros(qint64 size) {
    // Feeds `size` zeros to deflate in pieces of at most 1 MiB, reusing one buffer, and collects
    // the output in 64 KiB chunks.
    z_stream stream{};
    // 16 + MAX_WBITS selects the gzip wrapper, which matches the "Content-Encoding: gzip" header
    // sent with it.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    QByteArray chunk(1 << 16, '\0');
    // The loop runs while zeros are still to be fed or deflate has not yet consumed the current
    // piece.
    for (qint64 left = size; left > 0 || stream.avail_in > 0;) {
        int flush = Z_NO_FLUSH;
        // The next piece is fed only once deflate has consumed the last one. Its pointer goes back
        // to the start of the shared zero buffer.
        if (stream.avail_in == 0) {
            const qint64 take = std::min<qint64>(left, zeros.size());
            stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
            stream.avail_in = static_cast<uInt>(take);
            left -= take;
        }
        // When the last piece has been handed over, this pass finishes the stream and writes the
        // gzip trailer.
        if (left == 0) flush = Z_FINISH;
        // A chunk that comes back completely full means deflate may have more output waiting, so
        // it is called again until some room is left.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = static_cast<uInt>(chunk.size());
            deflate(&stream, flush);
            out.append(chunk.constData(), chunk.size() - static_cast<qsizetype>(stream.avail_out));
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&stream);
    return out;
}
}  // namespace

TEST(HTTPRequestDownloadJudgement, BodiesInMemoryAndInflatedFilesAreBounded) {
    // 256 MiB of zeros must compress below 1 MiB; that gap is what makes the reply a bomb.
    const QByteArray bomb = gzippedZeros(256LL * 1024 * 1024);
    ASSERT_LT(bomb.size(), 1024 * 1024);
    HttpRawServer server([&](int fd, int) {
        const QByteArray request = server.readRequest(fd);
        if (request.startsWith("GET /bomb")) {
            HttpRawServer::sendAll(fd, head("200 OK", "Content-Encoding: gzip\r\n", bomb.size()) + bomb);
        } else {
            // Every path other than /bomb gets a plain 3 MiB body with no encoding.
            HttpRawServer::sendAll(fd, head("200 OK", "", 3 * 1024 * 1024) + QByteArray(3 * 1024 * 1024, '['));
        }
    });

    // A plain reply past the bound of bodies kept in memory.
    HttpCall big(server.url("/big"));
    // A 3 MiB reply against a 1 MiB in-memory bound: it must fail as too large and keep no data.
    big.request->setMaxInflatedResponseSize(1024 * 1024);
    ASSERT_TRUE(big.startAndWait());
    EXPECT_EQ(big.errorCode(), HTTPRequest::ResponseTooLargeErrorType);
    EXPECT_TRUE(big.delegate.data.isEmpty());

    // The bomb in memory: the inflation stops at the bound.
    HttpCall inMemory(server.url("/bomb"));
    // The bomb inflates to 256 MiB, well past 8 MiB, so inflation must stop with a compression
    // error instead of growing the buffer.
    inMemory.request->setMaxInflatedResponseSize(8 * 1024 * 1024);
    ASSERT_TRUE(inMemory.startAndWait());
    EXPECT_EQ(inMemory.errorCode(), HTTPRequest::CompressionError);

    // The bomb as a file of a known size: inflation stops right past that size, nothing is kept.
    const QString dir = TestSupport::makeTempDir();
    auto request = HTTPRequest::requestWithURL(server.url("/bomb"));
    request->setDownloadDestinationPath(dir + "/file.bin");
    request->setTemporaryFileDownloadPath(dir + "/part.tmp");
    request->setAllowResumeForFileDownloads(true);
    // A known size of 100000 turns the same bomb into an oversized download. Neither the
    // destination nor the temporary file may remain.
    request->setExpectedDownloadSize(100000);
    HttpCall toFile(std::move(request));
    ASSERT_TRUE(toFile.startAndWait());
    EXPECT_EQ(toFile.errorCode(), HTTPRequest::OversizedDownloadErrorType);
    EXPECT_FALSE(QFileInfo::exists(dir + "/file.bin"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/part.tmp"));
}

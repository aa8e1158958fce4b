/*
 * Checks the bytes FormDataRequest puts on the wire by sending each request to a local raw server,
 * which records every request and answers a fixed 200 reply. Each test builds a request from post
 * values, files or data and runs it to completion through HttpCall. It then splits the recorded
 * request into head and body and compares them with hand-built expectations. Multipart bodies are
 * read back using the boundary taken from the Content-Type header, so that header is checked
 * before the body is split. The tests also cover key replacement, content-type inference, method
 * rewriting, URL encoding, missing files and large uploads.
 */
#include "support/HttpCall.h"
#include "support/HttpRawServer.h"
#include "TestSupport.h"

#include "net/FormDataRequest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QRegularExpression>

#include <memory>
#include <vector>

// Collects every progress value it is given, so tests can check that the last one is 1 and that
// the values never go down. Q_OBJECT in a .cpp file is why the generated moc file is included at
// the end.
class UploadProgressRecorder : public QObject {
    Q_OBJECT
public:
    // Q_INVOKABLE makes the method callable by name through Qt's meta-object system; values are
    // kept in arrival order.
    Q_INVOKABLE void setProgress(float progress) { values.push_back(progress); }
    std::vector<float> values;
};

namespace {

// Content-Length 2 matches the two body bytes, so the client knows where the reply ends.
QByteArray okReply() { return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"; }

// A sink that records each request (head and body) and answers "ok".
struct Sink {
    // The handler captures this so it can reach raw's own readRequest; it reads one request, then
    // sends the fixed reply.
    HttpRawServer raw{[this](int fd, int) {
        raw.readRequest(fd);
        HttpRawServer::sendAll(fd, okReply());
    }};
    // Keeps the headers through the CRLF of the last header line and drops the blank line. For
    // "GET / HTTP/1.1\r\nA: b\r\n\r\n" the separator is at index 20, so 22 bytes are kept. Both
    // helpers use back(), so at least one request must have been recorded.
    QByteArray lastHead() const {
        QByteArray request = raw.requests().back();
        return request.left(request.indexOf("\r\n\r\n") + 2);
    }
    // Everything after the first 4-byte separator; a body that contains its own CRLFCRLF is still
    // returned whole, because only the first one counts.
    QByteArray lastBody() const {
        QByteArray request = raw.requests().back();
        return request.mid(request.indexOf("\r\n\r\n") + 4);
    }
};

// Truncate makes a rewrite of the same path replace earlier contents instead of extending them;
// the path is returned so calls can be inlined.
QString writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(data);
    return path;
}

// Bytes vary with position, so a shifted, dropped or repeated chunk changes the comparison. For
// example, i = 100 gives (3100 + 1) & 0xff = 29.
QByteArray pattern(int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + i / 97) & 0xff);
    return data;
}

// Takes everything after "boundary=" (9 bytes) to the end of the header value, so it relies on
// boundary being the last parameter, as the regex in the first test requires.
QByteArray boundaryOf(const QByteArray& head) {
    QByteArray type = rawHeader(head, "Content-Type");
    return type.mid(type.indexOf("boundary=") + 9);
}

}  // namespace

// Compares the whole multipart body byte for byte: post values in the order they were set, then
// the file part, each preceded by CRLF, two dashes and the boundary, then a closing delimiter with
// two trailing dashes.
TEST(FormDataRequest, MultipartBodyByteForByte) {
    Sink sink;
    QString dir = TestSupport::makeTempDir();
    // The file ends with a line shaped like a delimiter for some other boundary, so splitting on
    // anything but the real boundary would give the wrong number of parts below.
    QByteArray jpeg = pattern(70000) + QByteArray("\r\n--not-a-boundary\r\n");
    QString path = writeFile(dir + "/photo.jpg", jpeg);

    UploadProgressRecorder progress;
    // setPostValue takes the value first and the key second. The empty file name passed to setFile
    // makes the part use the name on disk, photo.jpg.
    auto request = FormDataRequest::requestWithURL(sink.raw.url("/msg/upload"));
    request->setPostValue("photo.jpg", "Filename");
    request->setPostValue("1", "mobile");
    request->setFile(path, QString(), "image/jpeg", "attach");
    request->setUploadProgressDelegate(&progress);
    HttpCall call(std::move(request));
    ASSERT_TRUE(call.startAndWait());
    ASSERT_EQ(call.errorCode(), 0);
    EXPECT_EQ(call.delegate.data, QByteArray("ok"));

    QByteArray head = sink.lastHead();
    QByteArray body = sink.lastBody();
    EXPECT_TRUE(head.startsWith("POST /msg/upload HTTP/1.1\r\n"));
    QRegularExpression typePattern(
        "^multipart/form-data; charset=utf-8; boundary=0xKhTmLbOuNdArY-"
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    // The boundary is the fixed prefix followed by a UUID in 8-4-4-4-12 hex form; the header
    // actually sent is printed if it does not match.
    EXPECT_TRUE(typePattern.match(QString::fromLatin1(rawHeader(head, "Content-Type"))).hasMatch())
        << rawHeader(head, "Content-Type").toStdString();
    QByteArray boundary = boundaryOf(head);
    QByteArray expected = "--" + boundary + "\r\n" +
                          "Content-Disposition: form-data; name=\"Filename\"\r\n\r\nphoto.jpg" +
                          "\r\n--" + boundary + "\r\n" +
                          "Content-Disposition: form-data; name=\"mobile\"\r\n\r\n1" +
                          "\r\n--" + boundary + "\r\n" +
                          "Content-Disposition: form-data; name=\"attach\"; filename=\"photo.jpg\"\r\n" +
                          "Content-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n--" + boundary + "--\r\n";
    EXPECT_TRUE(body == expected);
    // Content-Length must equal the full expected body, including the 70000-byte pattern, the
    // decoy line and the closing delimiter.
    EXPECT_EQ(rawHeader(head, "Content-Length"), QByteArray::number(expected.size()));

    // Read back part by part, as a server would.
    QList<QByteArray> parts;
    // Strips the opening "--", boundary and CRLF (boundary + 4 bytes) and the closing CRLF, "--",
    // boundary, "--" and CRLF (boundary + 8 bytes). With the 52-byte boundary that is 56 bytes off
    // the front and 60 off the back.
    QByteArray inner = body.mid(boundary.size() + 4, body.size() - (boundary.size() + 4) - (boundary.size() + 8));
    qsizetype from = 0;
    QByteArray separator = "\r\n--" + boundary + "\r\n";
    // Cuts at each full separator and resumes just past it. The decoy line in the file does not
    // match, because it lacks the real boundary.
    for (qsizetype at; (at = inner.indexOf(separator, from)) >= 0; from = at + separator.size()) parts.append(inner.mid(from, at - from));
    parts.append(inner.mid(from));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], QByteArray("Content-Disposition: form-data; name=\"Filename\"\r\n\r\nphoto.jpg"));
    EXPECT_EQ(parts[1], QByteArray("Content-Disposition: form-data; name=\"mobile\"\r\n\r\n1"));
    // The file part begins with its own disposition and Content-Type lines, so only its tail is
    // compared.
    EXPECT_TRUE(parts[2].endsWith(jpeg));

    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
    // is_sorted accepts equal neighbours, so repeated values pass but any step back fails.
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));

    // Every request gets a boundary of its own.
    auto second = FormDataRequest::requestWithURL(sink.raw.url("/msg/upload"));
    // No post values this time, so the body holds only the file part; only the boundary is
    // compared.
    second->setFile(path, QString(), "image/jpeg", "attach");
    HttpCall again(std::move(second));
    ASSERT_TRUE(again.startAndWait());
    EXPECT_NE(boundaryOf(sink.lastHead()), boundary);
}

// Setting a key again removes the earlier entry and appends the new one, so "different" now comes
// before "key". A second file under the same field name replaces the first in the same way.
TEST(FormDataRequest, SettingAKeyAgainKeepsOnlyTheSecond) {
    Sink sink;
    QString dir = TestSupport::makeTempDir();
    QString first = writeFile(dir + "/first.bin", "FIRST-FILE");
    QString second = writeFile(dir + "/second.bin", "SECOND-FILE");
    auto request = FormDataRequest::requestWithURL(sink.raw.url("/"));
    request->setPostValue("one", "key");
    request->setPostValue("other", "different");
    request->setPostValue("two", "key");
    request->setFile(first, "a.bin", "application/x-a", "file");
    request->setFile(second, "b.bin", "application/x-b", "file");
    ASSERT_EQ(request->postData().size(), 2);
    EXPECT_EQ(request->postData()[0], (QPair<QString, QString>("different", "other")));
    EXPECT_EQ(request->postData()[1], (QPair<QString, QString>("key", "two")));
    ASSERT_EQ(request->fileData().size(), 1);
    EXPECT_EQ(request->fileData()[0].fileName, QString("b.bin"));

    HttpCall call(std::move(request));
    ASSERT_TRUE(call.startAndWait());
    QByteArray body = sink.lastBody();
    EXPECT_TRUE(body.contains("name=\"key\"\r\n\r\ntwo"));
    // "one" appears nowhere in the body, not even inside another value, so the first value was
    // never sent.
    EXPECT_FALSE(body.contains("one"));
    EXPECT_TRUE(body.contains("SECOND-FILE"));
    EXPECT_FALSE(body.contains("FIRST-FILE"));
    // Three parts: different, key and the file.
    EXPECT_EQ(body.count("Content-Disposition"), 3);
}

// A missing path and a directory must both fail while the request is being built, with the same
// message naming the path.
TEST(FormDataRequest, MissingFileOrDirectoryFailsWithCodeSix) {
    Sink sink;
    QString dir = TestSupport::makeTempDir();
    for (QString path : {dir + "/absent.jpg", dir}) {
        SCOPED_TRACE(path.toStdString());
        auto request = FormDataRequest::requestWithURL(sink.raw.url("/"));
        request->setPostValue("1", "mobile");
        request->setFile(path, QString(), "image/jpeg", "attach");
        HttpCall call(std::move(request));
        ASSERT_TRUE(call.startAndWait());
        EXPECT_EQ(call.delegate.failed, 1);
        EXPECT_EQ(call.errorCode(), HTTPRequest::InternalErrorWhileBuildingRequestType);
        EXPECT_EQ(call.delegate.error->domain, QString("HTTPRequestErrorDomain"));
        EXPECT_EQ(call.delegate.error->description, QString("No file exists at %1").arg(path));
    }
    // No connection is made in either round: the failure is reported before anything is sent.
    EXPECT_EQ(sink.raw.connectionCount(), 0);
}

// With an empty given type, the content type is inferred from the extension. Unknown or absent
// extensions fall back to application/octet-stream, and a given type wins over the extension
// (e.png is sent as image/jpeg).
TEST(FormDataRequest, ContentTypesAndFileNames) {
    QString dir = TestSupport::makeTempDir();
    struct Case {
        const char* file;
        QString givenType;
        const char* expectedType;
    } cases[] = {
        {"a.png", QString(), "image/png"},
        {"b.jpg", QString(), "image/jpeg"},
        {"c.txt", QString(), "text/plain"},
        {"d.weirdext123", QString(), "application/octet-stream"},
        {"noextension", QString(), "application/octet-stream"},
        {"e.png", QString("image/jpeg"), "image/jpeg"},
    };
    // One request is reused. Each case uses its file name as the field name, so parts accumulate
    // and back() is always the one just added.
    FormDataRequest request(QUrl("http://127.0.0.1/"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QString path = writeFile(dir + "/" + c.file, "x");
        request.setFile(path, QString(), c.givenType, c.file);
        EXPECT_EQ(request.fileData().back().contentType, QString(c.expectedType));
        EXPECT_EQ(request.fileData().back().fileName, QString(c.file));
    }
    // A non-empty file name overrides the name on disk.
    request.setFile(dir + "/a.png", "shown.png", QString(), "named");
    EXPECT_EQ(request.fileData().back().fileName, QString("shown.png"));
    // setData has no file to name or inspect, so with no type given it gets
    // application/octet-stream.
    request.setData("bytes", QString(), QString(), "data");
    EXPECT_EQ(request.fileData().back().contentType, QString("application/octet-stream"));
    // Reads back as POST here, although no method was ever set on this request.
    EXPECT_EQ(request.requestMethod(), QString("POST"));
}

// Methods that usually carry no body are sent as POST once form values are added, while PUT and
// POST are kept. Without files the body is URL-encoded.
TEST(FormDataRequest, MethodsWithABodyBecomePost) {
    Sink sink;
    struct Case {
        const char* set;
        const char* sent;
    } cases[] = {{"GET", "POST"}, {"DELETE", "POST"}, {"HEAD", "POST"}, {"POST", "POST"}, {"PUT", "PUT"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        auto request = FormDataRequest::requestWithURL(sink.raw.url("/form"));
        request->setRequestMethod(c.set);
        request->setPostValue("v", "k");
        HttpCall call(std::move(request));
        ASSERT_TRUE(call.startAndWait());
        EXPECT_TRUE(sink.lastHead().startsWith(QByteArray(c.sent) + " /form HTTP/1.1\r\n")) << sink.lastHead().toStdString();
        EXPECT_EQ(sink.lastBody(), QByteArray("k=v"));
    }
}

// Without files the body is URL-encoded with percent escapes: a space becomes %20 rather than '+',
// & becomes %26 so it cannot split a pair, and each UTF-8 byte is escaped, so 中 becomes %E4%B8%AD.
TEST(FormDataRequest, UrlEncodedWithoutFilesAndSafeParameters) {
    Sink sink;
    auto request = FormDataRequest::requestWithURL(sink.raw.url("/"));
    request->setPostValue("a b&c", "first");
    request->setPostValue("中文", "second");
    HttpCall call(std::move(request));
    ASSERT_TRUE(call.startAndWait());
    EXPECT_EQ(rawHeader(sink.lastHead(), "Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    EXPECT_EQ(sink.lastBody(), QByteArray("first=a%20b%26c&second=%E4%B8%AD%E6%96%87"));

    // A quote or line break in a name cannot end the header parameter early.
    auto multipart = FormDataRequest::requestWithURL(sink.raw.url("/"));
    // setData with a file name containing a quote and a CRLF forces a multipart body whose
    // filename parameter must stay one quoted header value.
    multipart->setData("payload", "evil\"\r\nX-Injected: 1.txt", "text/plain", "field");
    HttpCall second(std::move(multipart));
    ASSERT_TRUE(second.startAndWait());
    QByteArray body = sink.lastBody();
    // The quote, CR and LF become %22, %0D and %0A, while the colon and spaces are left as they
    // are.
    EXPECT_TRUE(body.contains("filename=\"evil%22%0D%0AX-Injected: 1.txt\"\r\n")) << body.toStdString();
    EXPECT_FALSE(body.contains("\r\nX-Injected"));
}

// A file of 6 MiB plus 123 bytes (6291579 bytes) must arrive unchanged, with the closing delimiter
// right after it.
TEST(FormDataRequest, LargeFileIsStreamedIntact) {
    Sink sink;
    QString dir = TestSupport::makeTempDir();
    QByteArray content = pattern(6 * 1024 * 1024 + 123);
    QString path = writeFile(dir + "/big.bin", content);
    UploadProgressRecorder progress;
    auto request = FormDataRequest::requestWithURL(sink.raw.url("/"));
    request->setFile(path, QString(), QString(), "attach");
    request->setUploadProgressDelegate(&progress);
    // The time-out is raised above the default of 10 seconds for this upload.
    request->setTimeOutSeconds(90);
    HttpCall call(std::move(request));
    ASSERT_TRUE(call.startAndWait(std::chrono::seconds(60)));
    ASSERT_EQ(call.errorCode(), 0);
    QByteArray body = sink.lastBody();
    QByteArray boundary = boundaryOf(sink.lastHead());
    // The first blank line in the body ends the file part's headers, so the file bytes start right
    // after it.
    qsizetype start = body.indexOf("\r\n\r\n") + 4;
    EXPECT_TRUE(body.mid(start, content.size()) == content);
    EXPECT_TRUE(body.endsWith("\r\n--" + boundary + "--\r\n"));
    // Headers up to start, then the file, then boundary + 8 bytes of closing delimiter; any other
    // size means bytes were added or lost.
    EXPECT_EQ(body.size(), start + content.size() + boundary.size() + 8);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
}

#include "http_form_test.moc"

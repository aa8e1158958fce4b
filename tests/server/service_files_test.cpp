// The upload host, the feedback host and the files the service hands out, over loopback.
#include "support/ServiceHarness.h"

#include "lib/json/JsonReader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <string>

namespace {

// Encodes a solid blue w×h picture as JPEG in memory through a QBuffer, so the upload tests send
// real picture bytes whose size the thumbnail check can be traced against.
std::string jpegBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return jpeg.toStdString();
}

// Byte i is (i*7+3) mod 256, so bytes 0, 1 and 2 are 3, 10 and 17. The pattern repeats only every
// 256 bytes, so a range answered from a wrong offset (not a multiple of 256 away) fails the
// comparison.
std::string bytesPattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// The feedback form exactly as the phone writes it: bare line feeds, its fixed boundary.
std::string feedbackBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    // Must equal the boundary in kFeedbackType. Each part ends its lines with a bare "\n" rather
    // than CR LF, and the body closes with "--boundary--".
    const std::string boundary = "abqkjsfsdkfaskdfjlasf----------------";
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\nContent-Disposition: form-data; name=\"" + name + "\"\n\n" + value + "\n";
    body += "--" + boundary + "--\n";
    return body;
}
// Sent as the Content-Type with feedbackBody. Its boundary parameter has to match feedbackBody's
// constant, or the service cannot split the parts.
const char* const kFeedbackType = "multipart/form-data; boundary=abqkjsfsdkfaskdfjlasf----------------";

// The feedback host answers with a bare JSON object such as {"errno":0}, not the reply shape that
// RequestGenerator::decodeReply reads. This pulls out "errno" as an integer.
int errnoOf(const std::string& json) {
    JsonReader reader;
    return reader.objectWithData(std::string_view(json))["errno"].toInt32();
}

// The defaults, status 0 and an empty reply, stand for "no HTTP reply at all", which upload
// returns when the client got no result.
struct Upload {
    int status = 0;
    RequestGenerator::Reply reply;
};

Upload upload(ServiceHarness& h, const std::string& bytes, const std::string& name, const std::string& type) {
    // "Filename" and "mobile" go as plain fields. "attach" carries the bytes with the given file
    // name and content type, and it is the part the service stores.
    httplib::MultipartFormDataItems items = {{"Filename", name, "", ""}, {"mobile", "1", "", ""}, {"attach", bytes, name, type}};
    auto res = h.client()->Post("/msg/upload", items);
    if (!res) return {};
    return {res->status, RequestGenerator::decodeReply(QByteArray::fromStdString(res->body))};
}

TEST(ServiceFilesTest, UploadStoresFileUnderItsHashWithThumbnailForPictures) {
    ServiceHarness h;
    // From 800×600 the expected 300×225 thumbnail below keeps the same 4:3 ratio (800/600 =
    // 300/225).
    const std::string jpeg = jpegBytes(800, 600);
    const Upload up = upload(h, jpeg, "photo.jpg", "image/jpeg");
    ASSERT_EQ(up.status, 200);
    ASSERT_EQ(up.reply.code, 0);
    const std::string hash = up.reply.data()["filehash"].toText().toStdString();
    // Files are addressed by content. filehash must be the SHA-256 hex of exactly the uploaded
    // bytes, and fileurl is the service URL plus /files/<hash>/<upload name>.
    EXPECT_EQ(hash, FileStore::sha256Hex(jpeg));
    EXPECT_EQ(up.reply.data()["fileurl"].toText().toStdString(), h.url() + "/files/" + hash + "/photo.jpg");

    auto file = h.getRaw("/files/" + hash + "/photo.jpg");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, jpeg);
    // A JPEG comes back as image/jpeg. The HTML upload test below expects a different
    // Content-Type.
    EXPECT_EQ(file->get_header_value("Content-Type"), "image/jpeg");

    // Thumbnails have their own path, /thumbs/<hash>.jpg, with no file name. They are themselves
    // JPEG, which is why the body is decoded as one.
    auto thumb = h.getRaw("/thumbs/" + hash + ".jpg");
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->status, 200);
    const QImage t = QImage::fromData(QByteArray::fromStdString(thumb->body), "JPEG");
    ASSERT_FALSE(t.isNull());
    EXPECT_EQ(t.size(), QSize(300, 225));

    // A file that is not a picture gets no thumbnail.
    const Upload text = upload(h, "just text", "a.txt", "text/plain");
    ASSERT_EQ(text.reply.code, 0);
    EXPECT_EQ(text.reply.data()["filethumb"].toText(), QString());
    auto none = h.getRaw("/thumbs/" + text.reply.data()["filehash"].toText().toStdString() + ".jpg");
    ASSERT_TRUE(none);
    // A 404 shows that no thumbnail was stored, not merely that the reply left filethumb empty.
    EXPECT_EQ(none->status, 404);
}

TEST(ServiceFilesTest, UploadRefusesBadFormsAndFilesOverTheLimit) {
    ServiceOptions o;
    // A small limit makes the edge testable. 1001 bytes gets code 7 and exactly 1000 gets 0, so
    // the limit is inclusive. An empty attach also gets code 7.
    o.maxFileBytes = 1000;
    ServiceHarness h(o);
    EXPECT_EQ(upload(h, bytesPattern(1001), "big.bin", "application/octet-stream").reply.code, 7);
    EXPECT_EQ(upload(h, "", "empty.bin", "application/octet-stream").reply.code, 7);
    EXPECT_EQ(upload(h, bytesPattern(1000), "fits.bin", "application/octet-stream").reply.code, 0);

    // No "attach" part.
    auto res = h.client()->Post("/msg/upload", httplib::MultipartFormDataItems{{"Filename", "x", "", ""}});
    ASSERT_TRUE(res);
    // A form that lacks the attach part gets code 1, the same code as the non-form body below.
    EXPECT_EQ(RequestGenerator::decodeReply(QByteArray::fromStdString(res->body)).code, 1);
    // Not a form at all.
    res = h.client()->Post("/msg/upload", "attach=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(RequestGenerator::decodeReply(QByteArray::fromStdString(res->body)).code, 1);
    // A body far over every limit is refused before it is read, with a readable reply.
    res = h.client()->Post("/msg/upload", std::string(3 * 1024 * 1024, 'x'), "multipart/form-data; boundary=b");
    ASSERT_TRUE(res);
    // 3 × 1024 × 1024 = 3,145,728 bytes, far past the 1000-byte file limit. This is checked
    // through the HTTP status 413 rather than a reply code.
    EXPECT_EQ(res->status, 413);
}

TEST(ServiceFilesTest, RangesAndHead) {
    ServiceHarness h;
    const std::string bytes = bytesPattern(10000);
    const Upload up = upload(h, bytes, "data.bin", "application/octet-stream");
    ASSERT_EQ(up.reply.code, 0);
    const std::string path = "/files/" + up.reply.data()["filehash"].toText().toStdString() + "/data.bin";
    auto client = h.client();

    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        size_t first, length;
    };
    const std::vector<Case> cases = {
        {"bytes=1000-", 206, "bytes 1000-9999/10000", 1000, 9000},
        {"bytes=0-0", 206, "bytes 0-0/10000", 0, 1},
        {"bytes=9990-20000", 206, "bytes 9990-9999/10000", 9990, 10},
        {"bytes=-100", 206, "bytes 9900-9999/10000", 9900, 100},
        {"bytes=10000-", 416, "bytes */10000", 0, 0},
        {"bytes=0-1,5-6", 200, "", 0, 10000},  // several ranges: the whole file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto res = client->Get(path, httplib::Headers{{"Range", c.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        // A 416 carries no content to compare. For the 200 case, first 0 and length 10000 compare
        // the whole file.
        if (c.status != 416) {
            EXPECT_EQ(res->body, bytes.substr(c.first, c.length));
        }
    }
    // HEAD must give GET's headers without a body. Content-Length is the full size, and
    // Accept-Ranges advertises byte ranges.
    auto head = client->Head(path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "10000");
    EXPECT_EQ(head->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_TRUE(head->body.empty());
    // Not something a browser may run in our origin.
    EXPECT_EQ(head->get_header_value("Content-Type"), "application/octet-stream");
    // Ranges are inclusive, so 10-19 is 10 bytes, and a ranged HEAD reports that part length
    // rather than 10000.
    head = client->Head(path, httplib::Headers{{"Range", "bytes=10-19"}});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(head->get_header_value("Content-Range"), "bytes 10-19/10000");
    EXPECT_EQ(head->get_header_value("Content-Length"), "10");

    // A hash-length name (64 characters) with no file name segment and nothing stored under it
    // gives 404.
    auto missing = client->Get("/files/" + std::string(64, 'a'));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(ServiceFilesTest, UploadedHtmlIsNeverServedAsHtml) {
    ServiceHarness h;
    const Upload up = upload(h, "<script>alert(1)</script>", "x.html", "text/html");
    ASSERT_EQ(up.reply.code, 0);
    auto res = h.getRaw("/files/" + up.reply.data()["filehash"].toText().toStdString() + "/x.html");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    // rfind with position 0 only tests for a prefix, so any Content-Disposition that begins with
    // "attachment" passes.
    EXPECT_EQ(res->get_header_value("Content-Disposition").rfind("attachment", 0), 0u);
}

TEST(ServiceFilesTest, ShortAddressRedirectsToTheFile) {
    ServiceHarness h;
    const Upload up = upload(h, "short", "s.txt", "text/plain");
    const std::string hash = up.reply.data()["filehash"].toText().toStdString();
    // The message is written straight into the store, bypassing HTTP. insertMessage has to fill
    // m.shortCode, which is read back below.
    ServiceStore::Message m;
    m.toid = "12345678";
    m.fileHash = hash;
    m.fileName = "s.txt";
    m.createdAt = m.updatedAt = h.now.load();
    ASSERT_TRUE(h.context().store.insertMessage(m));
    // /s/<code> redirects with 302 to the full file URL. An unknown code gives 404.
    auto res = h.getRaw("/s/" + m.shortCode);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 302);
    EXPECT_EQ(res->get_header_value("Location"), h.url() + "/files/" + hash + "/s.txt");
    res = h.getRaw("/s/nosuchcode");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

// verify = md5("redozozor_irezuv" + content + salt), computed when this test was written with
//   printf 'redozozor_irezuv#x86_64#\nhello529rodirozoduredo' | md5sum
TEST(ServiceFilesTest, FeedbackFormWithBareLineFeedsIsCheckedAndStored) {
    ServiceOptions o;
    // With a limit of 2, the order below traces it. The first good post is stored. The
    // wrong-verify and no-content posts are refused and, as the later count shows, not counted.
    // The CR LF post makes 2, and the next good post is refused with 429.
    o.feedbackPerHour = 2;
    ServiceHarness h(o);
    const std::vector<std::pair<std::string, std::string>> good = {
        {"content", "#x86_64#\nhello"}, {"project", "redozozor_irezuv"}, {"sys", "Linux 6.1"},
        {"ver", "1.0.0 (1)"},           {"tag", "feedback"},            {"verify", "f5132ba712597279d762800d05de005b"},
        {"umsg", ""},                   {"contact", "me@example.com"}};
    auto client = h.client();
    auto res = client->Post("/care/upload", feedbackBody(good), kFeedbackType);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"errno":0})");
    EXPECT_EQ(h.context().store.feedbackCount(), 1);

    // Index 5 is "verify" only by its place in good, so reordering that list breaks this case.
    auto wrong = good;
    wrong[5].second = "00000000000000000000000000000000";
    res = client->Post("/care/upload", feedbackBody(wrong), kFeedbackType);
    ASSERT_TRUE(res);
    EXPECT_NE(errnoOf(res->body), 0);
    JsonReader reader;
    // A refusal must give both a non-zero errno and a non-empty errmsg.
    EXPECT_FALSE(reader.objectWithData(std::string_view(res->body))["errmsg"].toText().isEmpty());

    auto noContent = good;
    // The first entry of good is "content", so this form lacks only that field.
    noContent.erase(noContent.begin());
    res = client->Post("/care/upload", feedbackBody(noContent), kFeedbackType);
    ASSERT_TRUE(res);
    EXPECT_NE(errnoOf(res->body), 0);

    // Browsers' CR LF forms are read too; the second good one reaches the hourly limit.
    httplib::MultipartFormDataItems items;
    // httplib writes its own boundary and CR LF line endings, so the same fields test the other
    // form dialect.
    for (const auto& [k, v] : good) items.push_back({k, v, "", ""});
    res = client->Post("/care/upload", items);
    ASSERT_TRUE(res);
    EXPECT_EQ(errnoOf(res->body), 0);
    res = client->Post("/care/upload", feedbackBody(good), kFeedbackType);
    ASSERT_TRUE(res);
    EXPECT_NE(errnoOf(res->body), 0);
    EXPECT_EQ(res->status, 429);
    EXPECT_EQ(h.context().store.feedbackCount(), 2);
    // Both accepted feedbacks were stamped at the same clock value. One second past the hour,
    // neither counts against the limit any more.
    h.now += 3601;
    res = client->Post("/care/upload", feedbackBody(good), kFeedbackType);
    ASSERT_TRUE(res);
    EXPECT_EQ(errnoOf(res->body), 0);
}

TEST(ServiceFilesTest, EverythingAcceptedSurvivesARestart) {
    ServiceHarness h;
    const Upload up = upload(h, jpegBytes(40, 40), "p.jpg", "image/jpeg");
    const std::string hash = up.reply.data()["filehash"].toText().toStdString();
    const std::string toid = h.registerDevice(testDevid(9));
    ServiceStore::Message m;
    m.toid = toid;
    m.content = "kept";
    m.createdAt = m.updatedAt = h.now.load();
    ASSERT_TRUE(h.context().store.insertMessage(m));

    // restart() builds a new service on the same options, data directory and port. Anything the
    // checks below find must therefore have been persisted.
    h.restart();
    auto file = h.getRaw("/files/" + hash + "/p.jpg");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    auto thumb = h.getRaw("/thumbs/" + hash + ".jpg");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->status, 200);
    ParameterSet p = h.common(testDevid(9), QStringLiteral("Main.getNewMsg"));
    p[QStringLiteral("toid")] = QString::fromStdString(toid);
    const auto reply = h.call(p);
    ASSERT_EQ(reply.code, 0);
    // Exactly one message is expected, the one inserted before the restart.
    ASSERT_EQ(reply.data().size(), 1u);
    EXPECT_EQ(reply.data().at(0)["content"].toText(), QStringLiteral("kept"));
    // Ids keep growing: a new message never reuses an id the phone has seen.
    ServiceStore::Message next;
    next.toid = toid;
    next.content = "next";
    ASSERT_TRUE(h.context().store.insertMessage(next));
    // insertMessage assigns next.id. It must exceed the id stored before the restart, so the id
    // sequence is not reset by a restart.
    EXPECT_GT(next.id, m.id);
}

TEST(ServiceFilesTest, DeviceRequestRateIsLimited) {
    ServiceOptions o;
    // With 5 per minute, registerDevice uses one request. Of the six calls below, four fit and two
    // are refused with code -1.
    o.deviceRequestsPerMinute = 5;
    ServiceHarness h(o);
    const std::string toid = h.registerDevice(testDevid(3));
    ParameterSet p = h.common(testDevid(3), QStringLiteral("Main.getDevice"));
    p[QStringLiteral("toid")] = QString::fromStdString(toid);
    int refused = 0;
    for (int i = 0; i < 6; ++i)
        if (h.call(p).code == -1) ++refused;
    EXPECT_EQ(refused, 2);  // 1 registration + 4 calls fit in the minute
    h.now += 61;
    // p still holds the _t value that common() took before the clock moved, so it is set to the
    // new now before the call.
    p[QStringLiteral("_t")] = QString::number(h.now.load());
    EXPECT_EQ(h.call(p).code, 0);
}

TEST(ServiceFilesTest, NewDevicesPerAddressAreLimitedButKnownOnesAlwaysRegister) {
    ServiceOptions o;
    o.registrationsPerHour = 3;
    ServiceHarness h(o);
    // testDevid(n) gives n as 32 uppercase hexadecimal digits, so these are three distinct new
    // devices, exactly the hourly limit.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.call(h.common(testDevid(100 + i), QStringLiteral("Main.regDevice"))).code, 0);
    EXPECT_EQ(h.call(h.common(testDevid(200), QStringLiteral("Main.regDevice"))).code, -1);
    // The refused registration must leave no record behind.
    EXPECT_FALSE(h.context().store.deviceByDevid(testDevid(200).toStdString()));
    // Re-registering a device that is already known succeeds even after the limit is reached.
    EXPECT_EQ(h.call(h.common(testDevid(101), QStringLiteral("Main.regDevice"))).code, 0);
}

}  // namespace

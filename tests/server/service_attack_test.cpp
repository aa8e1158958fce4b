// Attacks from the security review, each run against the real service over loopback (in process
// on a free port, or the program itself in a child process) to show it held.
#include "support/ServiceHarness.h"
#include "support/RawHttp.h"
#include "support/ServiceProcess.h"
#include "TestSupport.h"

#include "ContentType.h"
#include "ThumbnailQueue.h"
#include "lib/json/JsonReader.h"
#include "protocol/ErrorCode.h"
#include "protocol/Tools.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Writes a POST by hand so the test chooses the source address, the Content-Type and any extra
// header lines. Each extra line must end in CRLF, since it goes straight before the blank line.
// Connection: close lets the reply be read to its end.
RawReply postJson(const std::string& from, int port, const std::string& path, const std::string& body,
                  const std::string& extraHeaders = "", const std::string& type = "application/json") {
    return rawRequest(from, port,
                      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\nContent-Type: " + type + "\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
}

// A signed service API call from a chosen address.
RequestGenerator::Reply intfFrom(const std::string& from, int port, const ParameterSet& params) {
    const QString url = RequestGenerator::genSignedUrl(QStringLiteral("/intf.php"), params);
    // A plain GET of the signed URL, sent from the chosen address, so per-address limits can be
    // tested with one harness.
    const RawReply r = rawRequest(from, port,
                                  "GET " + url.toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return RequestGenerator::decodeReply(QByteArray::fromStdString(r.body));
}

// Takes p by value and answers the copy with toid set.
ParameterSet withToid(ParameterSet p, const std::string& toid) {
    p[QStringLiteral("toid")] = QString::fromStdString(toid);
    return p;
}

// Turns the send password on as the phone does, with updatePermit and the password enciphered. A
// failing ASSERT here returns only from this helper, and the calling test then goes on.
void setPermit(ServiceHarness& h, const QString& devid, const std::string& toid, const QString& password) {
    ParameterSet p = withToid(h.common(devid, QStringLiteral("Main.updatePermit")), toid);
    p[QStringLiteral("needpermit")] = QStringLiteral("1");
    p[QStringLiteral("permitcode")] = RequestGenerator::genEncryptedField(password);
    ASSERT_EQ(h.call(p).code, 0);
}

// Encodes a solid picture of w × h pixels in the given Qt format, for uploads whose pixel count
// decides whether a thumbnail is made.
std::string pictureBytes(int w, int h, const char* format) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// The CRC-32 that PNG chunks carry: reflected polynomial 0xEDB88320, register started at all ones,
// result inverted.
uint32_t crc32(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // (0u - (c & 1u)) is all ones when the low bit is set and zero otherwise. The polynomial
        // is therefore XORed in only after a 1 is shifted out, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG that claims w × h pixels in its header and carries a sliver of pixel data: a few hundred
// bytes that a decoder would take for a picture of gigabytes.
std::string pngClaiming(uint32_t w, uint32_t h) {
    const auto be32 = [](uint32_t v) {
        // Big-endian, as PNG stores lengths, sizes and CRCs.
        return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        // A PNG chunk is its data length, type, data and a CRC over type and data, the length
        // itself not included.
        return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
    };
    // The claimed width and height, followed by the remaining header fields.
    const std::string ihdr = be32(w) + be32(h) + std::string{8, 2, 0, 0, 0};
    // A stored (uncompressed) deflate block of 64 zero bytes: valid, just far too short.
    std::string idat = {0x78, 0x01, 0x01, 0x40, 0x00, static_cast<char>(0xBF), static_cast<char>(0xFF)};
    idat += std::string(64, '\0');
    // 8 + 25 + 83 + 12 = 128 bytes of file. For 40000 × 40000 the header claims 1.6 billion
    // pixels, gigabytes once decoded.
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

struct Upload {
    // status and reply stay empty when no HTTP answer came.
    int status = 0;
    RequestGenerator::Reply reply;
    std::string hash() const { return reply.data()["filehash"].toText().toStdString(); }
};

// The same multipart form the phone sends. The HTTP status is kept apart from the deciphered code,
// since some refusals are told by status.
Upload phoneUpload(ServiceHarness& h, const std::string& bytes, const std::string& name, const std::string& type) {
    httplib::MultipartFormDataItems items = {{"Filename", name, "", ""}, {"mobile", "1", "", ""}, {"attach", bytes, name, type}};
    auto res = h.client()->Post("/msg/upload", items);
    if (!res) return {};
    return {res->status, RequestGenerator::decodeReply(QByteArray::fromStdString(res->body))};
}

// --- guessing numbers and passwords on the web front end ---------------------------------------

TEST(GuessingAttackTest, AThousandWrongPasswordsMeetABackOffCountedBeforeAnyLookup) {
    ServiceHarness h;
    const ServiceOptions defaults;
    const std::string toid = h.registerDevice(testDevid(1));
    setPermit(h, testDevid(1), toid, QStringLiteral("right99"));
    // Checks a password for the protected number from the given address, answering the raw status
    // and body.
    const auto check = [&](const std::string& from, const std::string& password) {
        return postJson(from, h.port(), "/api/check", R"({"to":")" + toid + R"(","password":")" + password + R"("})");
    };
    // Of 1000 wrong guesses from one address, guessFailures + 1 are judged and get 403. All the
    // rest are held at once with 429.
    int wrong = 0, held = 0;
    for (int i = 0; i < 1000; ++i) {
        const RawReply r = check("127.0.0.1", "guess" + std::to_string(i));
        if (r.status == 403) ++wrong;
        if (r.status == 429) ++held;
    }
    EXPECT_EQ(wrong, defaults.guessFailures + 1);
    EXPECT_EQ(held, 1000 - wrong);
    // Nothing is looked up while the address waits: the right password is held back as well.
    EXPECT_EQ(check("127.0.0.1", "right99").status, 429);
    // A guesser moving to another address meets the number's own count.
    EXPECT_EQ(check("127.0.0.2", "right99").status, 429);
    // Another number from another address is not held up by either.
    EXPECT_EQ(postJson("127.0.0.3", h.port(), "/api/check", R"({"to":"12345678","password":"x"})").status, 403);

    // The back-off passes and doubles with every further failure.
    h.now += 2;
    // Two seconds on, a new address makes one more failure, which is judged. One second after it
    // even the right password is still held, and only three seconds after it is it let through.
    EXPECT_EQ(check("127.0.0.4", "wrong00").status, 403);
    h.now += 1;
    EXPECT_EQ(check("127.0.0.4", "right99").status, 429);
    h.now += 2;
    const RawReply ok = check("127.0.0.5", "right99");
    EXPECT_EQ(ok.status, 200);
    // The 200 answer also tells the page that this number needs a password.
    EXPECT_NE(ok.body.find(R"("needPassword":true)"), std::string::npos);
}

TEST(GuessingAttackTest, UnknownNumbersAndWrongPasswordsGetOneAnswerOnEveryRoute) {
    ServiceOptions o;
    // Set to 0 here; the test expects no 429 among its eighteen requests.
    o.guessFailures = 0;
    ServiceHarness h(o);
    const std::string toid = h.registerDevice(testDevid(1));
    setPermit(h, testDevid(1), toid, QStringLiteral("right99"));
    // Each route gets six requests: an unknown number, a name that matches nothing, and the real
    // number, each with no password and a wrong one. All six must get one status and one body, so
    // replies never show which numbers exist.
    for (const std::string path : {"/api/check", "/api/send", "/api/photos"}) {
        std::set<std::string> answers;
        for (const std::string& to : {std::string("87654321"), std::string("nosuchname"), toid}) {
            for (const std::string pw : {"", "wrong00"}) {
                const RawReply r = postJson("127.0.0.1", h.port(), path,
                                            R"({"to":")" + to + R"(","password":")" + pw + R"(","content":"hi"})");
                answers.insert(std::to_string(r.status) + " " + r.body);
            }
        }
        SCOPED_TRACE(path);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers.begin()->substr(0, 4), "403 ");
    }
    // None of the sends to the real number was stored.
    EXPECT_EQ(h.context().store.pendingCount(toid), 0);
}

TEST(GuessingAttackTest, SendLimitCountsAttemptsWithWrongPasswords) {
    ServiceOptions o;
    o.guessFailures = 0;
    // Three web sends a minute. The fourth and fifth are held with 429 although the first three
    // were refused for their passwords, so failed tries spend the allowance too.
    o.webSendsPerMinute = 3;
    ServiceHarness h(o);
    const std::string toid = h.registerDevice(testDevid(1));
    setPermit(h, testDevid(1), toid, QStringLiteral("right99"));
    std::vector<int> statuses;
    for (int i = 0; i < 5; ++i)
        statuses.push_back(postJson("127.0.0.1", h.port(), "/api/send",
                                    R"({"to":")" + toid + R"(","password":"no)" + std::to_string(i) + R"(","content":"hi"})")
                               .status);
    EXPECT_EQ(statuses, (std::vector<int>{403, 403, 403, 429, 429}));
}

TEST(GuessingAttackTest, PhotosOfAProtectedNumberNeedThePassword) {
    ServiceOptions o;
    o.guessFailures = 0;
    ServiceHarness h(o);
    const std::string toid = h.registerDevice(testDevid(1));
    const auto photos = [&](const std::string& password) {
        return postJson("127.0.0.1", h.port(), "/api/photos", R"({"to":")" + toid + R"(","password":")" + password + R"("})");
    };
    // Without a password the number opens them, as the page tells its reader.
    EXPECT_EQ(photos("").status, 200);
    setPermit(h, testDevid(1), toid, QStringLiteral("right99"));
    EXPECT_EQ(photos("").status, 403);
    EXPECT_EQ(photos("right9").status, 403);
    EXPECT_EQ(photos("right99").status, 200);
    // The photo page must tell its reader that the send password also guards the photos.
    // PARCELO_SOURCE_DIR must be set when the test runs.
    QFile html(QString::fromUtf8(std::getenv("PARCELO_SOURCE_DIR")) + QStringLiteral("/server/web/photos.html"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    EXPECT_TRUE(html.readAll().contains("设置发送密码，照片也就受它保护"));
}

// --- guessing device identifiers ------------------------------------------------------------

TEST(DeviceAttackTest, GuessedIdentifiersAndForeignNumbersAreThrottledPerAddress) {
    ServiceHarness h;
    const ServiceOptions defaults;
    const std::string toid = h.registerDevice(testDevid(1));
    std::map<int, int> codes;
    // 1000 never-registered devids aimed at a real number, all from one address. deviceFailures +
    // 1 get 101 and the rest -1.
    for (int i = 0; i < 1000; ++i)
        ++codes[intfFrom("127.0.0.2", h.port(), withToid(h.common(testDevid(5000 + i), QStringLiteral("Main.getNewMsg")), toid)).code];
    EXPECT_EQ(codes[101], defaults.deviceFailures + 1);
    EXPECT_EQ(codes[-1], 1000 - codes[101]);
    // The owner of the real device at another address goes on as before.
    EXPECT_EQ(intfFrom("127.0.0.1", h.port(), withToid(h.common(testDevid(1), QStringLiteral("Main.getNewMsg")), toid)).code, 0);
    // Naming numbers that are not the device's own counts the same way.
    codes.clear();
    // Fifty numbers that are not device 1's, from a third address, are counted the same way:
    // deviceFailures + 1 get 15 and the rest -1.
    for (int i = 0; i < 50; ++i)
        ++codes[intfFrom("127.0.0.3", h.port(), withToid(h.common(testDevid(1), QStringLiteral("Main.getNewMsg")), std::to_string(20000000 + i))).code];
    EXPECT_EQ(codes[15], defaults.deviceFailures + 1);
    EXPECT_EQ(codes[-1], 50 - codes[15]);
}

TEST(DeviceAttackTest, ThePlaceholderIdentifiersAccountServesOneAddressOnly) {
    ServiceHarness h;
    // The placeholder devid, as the service itself gives it.
    const QString placeholder = QString::fromStdString(ServiceContext::placeholderDevid());
    const auto first = intfFrom("127.0.0.1", h.port(), h.common(placeholder, QStringLiteral("Main.regDevice")));
    ASSERT_EQ(first.code, 0);
    const std::string toid = first.data()["toid"].toText().toStdString();
    // From another address the placeholder is refused with 101, both for registration in lower
    // case and for getDevice. The first address goes on being served.
    EXPECT_EQ(intfFrom("127.0.0.2", h.port(), h.common(placeholder.toLower(), QStringLiteral("Main.regDevice"))).code, 101);
    EXPECT_EQ(intfFrom("127.0.0.2", h.port(), withToid(h.common(placeholder, QStringLiteral("Main.getDevice")), toid)).code, 101);
    EXPECT_EQ(intfFrom("127.0.0.1", h.port(), withToid(h.common(placeholder, QStringLiteral("Main.getDevice")), toid)).code, 0);
}

// --- writes that fail -----------------------------------------------------------------------

ParameterSet realTimeCommon(const QString& devid, const QString& method) {
    // Signed with the wall clock rather than h.now, since the service runs as its own process
    // here.
    return RequestGenerator::genPhoneParams(devid, method, std::time(nullptr));
}

TEST(FullDiskAttackTest, FailedWritesAnswerErrorsAndNothingIsClaimedStored) {
    // Device requests and web sends are set to 0 so that only a full disk ends the loops below.
    // The program runs in a child process.
    ServiceProcess service({"--device-requests-per-minute", "0", "--web-sends-per-minute", "0"}, 600 * 1024);
    ASSERT_TRUE(service.running());
    const auto call = [&](const ParameterSet& p) { return intfFrom("127.0.0.1", service.port(), p); };
    const auto reg = call(realTimeCommon(testDevid(1), QStringLiteral("Main.regDevice")));
    ASSERT_EQ(reg.code, 0);
    const std::string toid = reg.data()["toid"].toText().toStdString();

    // Sends from the web page until the disk is full: every one is answered, the last with an
    // error, and none hangs.
    int stored = 0;
    RawReply last;
    for (int i = 0; i < 1000; ++i) {
        // Each send carries 4000 characters of one letter, cycling a to z, until one answer is not
        // 200.
        last = postJson("127.0.0.1", service.port(), "/api/send",
                        R"({"to":")" + toid + R"(","content":")" + std::string(4000, static_cast<char>('a' + i % 26)) + R"("})");
        if (last.status != 200) break;
        ++stored;
    }
    // The failed send is a 500 with errno -1 in the body, not a hang or a silent success.
    ASSERT_EQ(last.status, 500) << "the disk never filled";
    EXPECT_NE(last.body.find(R"("errno":-1)"), std::string::npos);
    EXPECT_GT(stored, 0);

    // Passwords set until one cannot be stored: that one is answered with an error, and the
    // phone reading its settings back sees the last one it was told was stored.
    std::string confirmed;
    int code = 0;
    // The loop stops at the first non-zero code, so confirmed holds the last password answered
    // with 0.
    for (int i = 0; i < 1000 && code == 0; ++i) {
        const std::string password = "secret" + std::to_string(100000 + i);
        ParameterSet permit = withToid(realTimeCommon(testDevid(1), QStringLiteral("Main.updatePermit")), toid);
        permit[QStringLiteral("needpermit")] = QStringLiteral("1");
        permit[QStringLiteral("permitcode")] = RequestGenerator::genEncryptedField(QString::fromStdString(password));
        code = call(permit).code;
        if (code == 0) confirmed = password;
    }
    ASSERT_EQ(code, -1);
    const auto device = call(withToid(realTimeCommon(testDevid(1), QStringLiteral("Main.getDevice")), toid));
    ASSERT_EQ(device.code, 0);
    // getDevice shows the password of the last 0 reply, so the failed write left no newer password
    // behind.
    EXPECT_EQ(device.data()["permitcode"].toText().toStdString(), confirmed);

    // A file that does not fit is an error reply too.
    httplib::Client client("127.0.0.1", service.port());
    // Gives the service time to answer a file that does not fit instead of dropping the
    // connection.
    client.set_read_timeout(30);
    auto up = client.Post("/msg/upload",
                          httplib::MultipartFormDataItems{{"attach", std::string(700 * 1024, 'z'), "big.bin", "application/octet-stream"}});
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 500);
    EXPECT_EQ(RequestGenerator::decodeReply(QByteArray::fromStdString(up->body)).code, -1);

    // Exactly the sends answered with success wait for the phone, none twice, and the service
    // still answers.
    const auto pulled = call(withToid(realTimeCommon(testDevid(1), QStringLiteral("Main.getNewMsg")), toid));
    ASSERT_EQ(pulled.code, 0);
    // The pulled messages number exactly the sends answered 200.
    EXPECT_EQ(static_cast<int>(pulled.data().size()), stored);
    EXPECT_EQ(call(realTimeCommon(testDevid(1), QStringLiteral("Main.getServerTimestamp"))).code, 0);
}

TEST(ErrorTextTest, TheServiceAnswersWithThePhonesOwnTexts) {
    ServiceOptions o;
    // Three device requests a minute, so the fourth call for device 1, counting its registration,
    // is answered -1.
    o.deviceRequestsPerMinute = 3;
    ServiceHarness h(o);
    const std::string toid = h.registerDevice(testDevid(1));
    std::map<int, QString> seen;
    const auto collect = [&](const RequestGenerator::Reply& r) { seen[r.code] = r.object["errmsg"].toText(); };
    collect(h.call(withToid(h.common(testDevid(1), QStringLiteral("Main.getNewMsg")), "12345678")));  // 15
    collect(h.call(withToid(h.common(testDevid(2), QStringLiteral("Main.getNewMsg")), toid)));        // 101
    collect(h.call(withToid(h.common(testDevid(1), QStringLiteral("Main.getDevice")), toid)));        // 0
    collect(h.call(withToid(h.common(testDevid(1), QStringLiteral("Main.getDevice")), toid)));        // -1, too often
    ASSERT_EQ(seen.size(), 4u);
    // Each code's errmsg must equal the text ErrorCode::serverErrorMsg gives the phone for that
    // code in the server domain.
    for (const auto& [code, text] : seen) {
        Error error;
        error.domain = kServerErrorDomain;
        error.code = code;
        EXPECT_EQ(text, ErrorCode::serverErrorMsg(error)) << code;
    }
}

TEST(ConnectionAttackTest, TheLongestTextThePhoneMaySendStillFitsTheHeadLimit) {
    ServiceHarness h;
    const std::string toid = h.registerDevice(testDevid(1));
    // 10000 characters pass and 10001 are refused with 2. The character is outside ASCII, so each
    // one takes several bytes in the URL, and the whole signed request must still fit the limit on
    // a request head.
    for (const auto& [chars, code] : std::vector<std::pair<int, int>>{{10000, 0}, {10001, 2}}) {
        ParameterSet send = withToid(h.common(testDevid(1), QStringLiteral("Main.sendMsg")), toid);
        send[QStringLiteral("fromid")] = QString::fromStdString(toid);
        send[QStringLiteral("hasattach")] = QStringLiteral("0");
        send[QStringLiteral("content")] = QString(chars, QChar(0x5B57));
        EXPECT_EQ(h.call(send).code, code) << chars;
    }
}

TEST(StoreRaceTest, TwoPhonesAskingForOnePersonalNumberGetOneYes) {
    ServiceOptions o;
    // 0 lifts the limit that 40 claims in quick succession would otherwise meet.
    o.deviceRequestsPerMinute = 0;
    ServiceHarness h(o);
    const std::string a = h.registerDevice(testDevid(1)), b = h.registerDevice(testDevid(2));
    for (int round = 0; round < 20; ++round) {
        const QString name = QStringLiteral("Name%1").arg(round);
        const auto claim = [&](const QString& devid, const std::string& toid) {
            ParameterSet p = withToid(h.common(devid, QStringLiteral("Main.updateTokey")), toid);
            p[QStringLiteral("tokey")] = name;
            return h.call(p).code;
        };
        // Both claims for the same name run at once. The multiset must be exactly {0, 105}: one
        // yes, one taken, never two yeses.
        auto first = std::async(std::launch::async, [&] { return claim(testDevid(1), a); });
        auto second = std::async(std::launch::async, [&] { return claim(testDevid(2), b); });
        const std::multiset<int> codes = {first.get(), second.get()};
        EXPECT_EQ(codes, (std::multiset<int>{0, 105})) << round;
        // A day on, since a device may change its personal number once a day and would otherwise
        // get 109.
        h.now += 24 * 3600;
    }
}

// --- storage without end --------------------------------------------------------------------

TEST(StorageAttackTest, UploadsCountAgainstADailyQuotaPerAddress) {
    ServiceOptions o;
    // 1 MiB a day: 700 KiB passes. A second 700 KiB would make 1400 KiB, so it gets 429 with -1. A
    // day and a second later it passes.
    o.uploadBytesPerDay = 1024 * 1024;
    ServiceHarness h(o);
    EXPECT_EQ(phoneUpload(h, std::string(700 * 1024, 'a'), "a.bin", "").reply.code, 0);
    const Upload refused = phoneUpload(h, std::string(700 * 1024, 'b'), "b.bin", "");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.reply.code, -1);
    h.now += 24 * 3600 + 1;
    EXPECT_EQ(phoneUpload(h, std::string(700 * 1024, 'b'), "b.bin", "").reply.code, 0);
}

TEST(StorageAttackTest, OrphanFilesGoAfterHoursAndDeliveredMessagesAfterTheRetentionPeriod) {
    ServiceHarness h;
    const ServiceOptions defaults;
    const std::string toid = h.registerDevice(testDevid(1));
    ServiceContext& ctx = h.context();
    const std::string orphan = phoneUpload(h, "never sent", "o.txt", "text/plain").hash();
    const std::string kept = phoneUpload(h, "sent and delivered", "k.txt", "text/plain").hash();
    const std::string waiting = phoneUpload(h, "sent, not yet delivered", "w.txt", "text/plain").hash();
    ServiceStore::Message delivered, pending;
    // Two messages with files. The first is deleted by the phone below and so counts as delivered;
    // the second stays pending.
    for (auto [m, hash] : {std::pair{&delivered, kept}, std::pair{&pending, waiting}}) {
        m->toid = toid;
        m->content = "text of " + hash;
        m->fileHash = hash;
        m->fileName = "f.txt";
        m->createdAt = m->updatedAt = h.now.load();
        ASSERT_TRUE(ctx.store.insertMessage(*m));
    }
    ParameterSet del = withToid(h.common(testDevid(1), QStringLiteral("Main.delMultiMsg")), toid);
    del[QStringLiteral("msgidlist")] = QString::number(delivered.id);
    ASSERT_EQ(h.call(del).code, 0);

    const auto onDisk = [&](const std::string& hash) {
        struct stat st {};
        return ::stat(ctx.files.pathFor(hash).c_str(), &st) == 0;
    };
    // 60 s before the orphan age nothing is removed. 120 s later, 60 s past it, only the
    // never-sent file goes from disk and store, and its URL answers 404.
    h.now += int64_t(defaults.orphanHours) * 3600 - 60;
    EXPECT_EQ(ctx.sweep().removedFiles, 0);
    EXPECT_TRUE(onDisk(orphan));
    h.now += 120;
    EXPECT_EQ(ctx.sweep().removedFiles, 1);
    EXPECT_FALSE(onDisk(orphan));
    EXPECT_FALSE(ctx.store.fileByHash(orphan));
    EXPECT_EQ(h.getRaw("/files/" + orphan + "/o.txt")->status, 404);

    // After the retention period the delivered message is emptied and its file removed. The row
    // stays, so its receipt still reads delivered. The pending message and its file are kept.
    h.now += int64_t(defaults.retentionDays) * 24 * 3600;
    const auto swept = ctx.sweep();
    EXPECT_EQ(swept.purgedMessages, 1);
    EXPECT_EQ(swept.removedFiles, 1);
    EXPECT_FALSE(onDisk(kept));
    EXPECT_EQ(ctx.store.messageById(delivered.id)->content, "");
    // The sender's receipt still reads delivered; what the phone has not fetched stays whole.
    EXPECT_EQ(ctx.store.messageByReceipt(delivered.receipt)->deletedAt.has_value(), true);
    EXPECT_EQ(ctx.store.messageById(pending.id)->content, "text of " + waiting);
    EXPECT_TRUE(onDisk(waiting));
}

TEST(StorageAttackTest, HelpStatesEveryLimitAndTheRetention) {
    // Runs the built program with --help and reads all of its output, standard error included.
    // pclose must report a clean exit.
    FILE* help = ::popen((ServiceProcess::binary().toStdString() + " --help 2>&1").c_str(), "r");
    ASSERT_NE(help, nullptr);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, help)) text.append(buffer, n);
    EXPECT_EQ(::pclose(help), 0);
    const ServiceOptions d;
    // Some defaults end in ";" because their help text goes on after the default.
    // uploadBytesPerDay >> 20 turns bytes into MiB.
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"--max-file-mb N", "(default 50)"},
        {"--upload-mb-per-day N", "(default " + std::to_string(d.uploadBytesPerDay >> 20) + ";"},
        {"--guess-failures N", "(default " + std::to_string(d.guessFailures) + ")"},
        {"--device-failures N", "(default " + std::to_string(d.deviceFailures) + ")"},
        {"--max-listeners N", "(default " + std::to_string(d.maxListeners) + ")"},
        {"--retention-days N", "(default " + std::to_string(d.retentionDays) + ";"},
        {"--orphan-hours N", "(default " + std::to_string(d.orphanHours) + ")"},
    };
    for (const auto& [flag, value] : lines) {
        const size_t at = text.find(flag);
        ASSERT_NE(at, std::string::npos) << flag;
        // The search stops at the next line beginning "  --", so each value is looked for only in
        // its own flag's text.
        const size_t next = text.find("\n  --", at + 1);
        EXPECT_NE(text.substr(at, next - at).find(value), std::string::npos) << flag << " " << value;
    }
}

// --- pictures -------------------------------------------------------------------------------

TEST(PictureAttackTest, PicturesAbovethePixelCapGetNoThumbnailAndAreNeverDecoded) {
    ServiceOptions o;
    // A 400-pixel cap: 20 × 20 = 400 gets a thumbnail, while 21 × 20 = 420, 10 × 50 = 500 and the
    // 1.6-billion-pixel claim do not.
    o.maxPicturePixels = 400;
    ServiceHarness h(o);
    struct Case {
        std::string name, bytes;
        bool thumb;
    };
    const std::vector<Case> cases = {
        {"20x20.png", pictureBytes(20, 20, "PNG"), true},
        {"21x20.png", pictureBytes(21, 20, "PNG"), false},
        {"10x50.jpg", pictureBytes(10, 50, "JPEG"), false},
        {"40000x40000.png", pngClaiming(40000, 40000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Upload up = phoneUpload(h, c.bytes, c.name, "");
        ASSERT_EQ(up.reply.code, 0);
        EXPECT_EQ(up.reply.data()["filethumb"].toText().isEmpty(), !c.thumb);
    }
    // With default options the oversized claim still gets no thumbnail, and the upload itself
    // still succeeds.
    ServiceHarness defaults;
    const Upload bomb = phoneUpload(defaults, pngClaiming(40000, 40000), "bomb.png", "image/png");
    ASSERT_EQ(bomb.reply.code, 0);
    EXPECT_TRUE(bomb.reply.data()["filethumb"].toText().isEmpty());
}

TEST(PictureAttackTest, ThumbnailQueueRefusesPastItsBound) {
    // taken signals that the worker holds the first picture. released keeps it busy until the test
    // lets go.
    std::promise<void> taken, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> made{0};
    // Built with 1 and 1; the steps below expect a single worker and a single waiting place.
    ThumbnailQueue queue(1, 1, [&](const std::string& hash) {
        if (hash == "first") taken.set_value();
        released.wait();
        ++made;
        return true;
    });
    auto first = std::async(std::launch::async, [&] { return queue.make("first"); });
    taken.get_future().wait();  // the only worker is busy
    // The second picture is started on its own thread, and the loop spins until the queue reports
    // it waiting.
    auto second = std::async(std::launch::async, [&] { return queue.make("second"); });
    while (queue.waiting() == 0) std::this_thread::yield();
    // The second waits in the queue's one place; a third picture is turned away at once.
    EXPECT_FALSE(queue.make("third"));
    // Releasing the worker lets both accepted pictures finish, and made ends at 2.
    release.set_value();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(made.load(), 2);
}

TEST(PictureAttackTest, IdleWorkersTakeOthersLeftWorkButQueuedPicturesGoFirst) {
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
    };
    // The callback only notes the hash, so order records what the worker did and in which turn.
    ThumbnailQueue queue(1, 4, [&](const std::string& hash) {
        note(hash);
        return true;
    });
    std::future<bool> picture;
    std::atomic<int> calls{0};
    // The idle work notes itself and returns true while calls is below 4, telling the queue that
    // more is left. 20 ms is passed as the second argument.
    queue.setIdleWork(
        [&] {
            note("left work");
            // While the first piece of left work is in hand a picture arrives: it is made before
            // the worker looks for more, though more is said to be there.
            if (++calls == 1) {
                picture = std::async(std::launch::async, [&] { return queue.make("picture"); });
                while (queue.waiting() == 0) std::this_thread::yield();
            }
            return calls < 4;
        },
        std::chrono::milliseconds(20));
    // Waits until four pieces of left work are done before reading the order.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return calls.load() >= 4; }));
    EXPECT_TRUE(picture.get());
    std::lock_guard lock(mutex);
    ASSERT_GE(order.size(), 5u);
    // The picture comes second, made between the first and second piece of left work.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
              (std::vector<std::string>{"left work", "picture", "left work", "left work", "left work"}));
}

// --- content types ----------------------------------------------------------------------------

TEST(ContentTypeAttackTest, DeclaredTypesAreReadWithOneGrammarAndServedInlineFromAList) {
    ServiceHarness h;
    struct Case {
        std::string declared, name, servedType, disposition;
    };
    // A declaration listing two types is not one type, so the served type follows the file name:
    // inline for .mp3, a download for .bin. text/html, SVG and an unknown audio type are never
    // inline. A valid upper-case type with a quoted ';' parameter, or a charset, is served as the
    // bare lower-case type.
    const std::vector<Case> cases = {
        {"audio/x, text/html", "a.mp3", "audio/mpeg", "inline"},
        {"audio/x, text/html", "a.bin", "application/octet-stream", "attachment"},
        {"text/html", "page.html", "application/octet-stream", "attachment"},
        {"image/svg+xml", "s.svg", "application/octet-stream", "attachment"},
        {"audio/x-made-up", "a.bin", "application/octet-stream", "attachment"},
        {"IMAGE/PNG; name=\"p;q\"", "p.png", "image/png", "inline"},
        {"text/plain;charset=utf-8", "t.txt", "text/plain", "inline"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared + " " + c.name);
        // Distinct content for each upload, so each gets its own hash.
        const Upload up = phoneUpload(h, "body " + std::to_string(n++), c.name, c.declared);
        ASSERT_EQ(up.reply.code, 0);
        auto file = h.getRaw("/files/" + up.hash() + "/" + c.name);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->get_header_value("Content-Type"), c.servedType);
        // The disposition must start with inline or attachment followed directly by ';'.
        EXPECT_EQ(file->get_header_value("Content-Disposition").rfind(c.disposition + ";", 0), 0u);
        EXPECT_EQ(file->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    // The grammar itself, where it must refuse.
    // Control characters are refused in a quoted value too, quoted by a backslash or not.
    for (const char* bad :
         {"", "text", "text/", "/html", "text/html x", "a/b;c", "a/b;c=", "a/b;c=\"x", "a b/c",
          "a/b;c=\"\\\r\\\n\"", "a/b;c=\"\\\x01\"", "a/b;c=\"\x7f\"", "a/b;c=\"x\\"})
        EXPECT_FALSE(ContentType::canonical(bad)) << bad;
    // The type by name; NUL characters before the extension once crashed the name lookup.
    const std::pair<std::string, std::string> byName[] = {
        {"photo.webp", "image/webp"},
        {"notes.txt", "text/plain"},
        {std::string("a\0\0\0\0\0.webp", 11), "application/octet-stream"},
        {std::string("\0\x06\0\0.T", 6), "application/octet-stream"}};
    // With an empty declared type the name decides. Names holding NUL are built with explicit
    // lengths, 11 and 6, since a literal would end at the first NUL.
    for (const auto& [name, type] : byName) EXPECT_EQ(ContentType::forUpload("", name), type) << name.size();
}

TEST(ContentTypeAttackTest, ThePhoneCannotNameAnIllFormedTypeForItsMessage) {
    ServiceHarness h;
    const std::string toid = h.registerDevice(testDevid(1));
    const std::string hash = phoneUpload(h, "x", "x.txt", "text/plain").hash();
    // A list of types is refused with 9, while "Text/Plain" passes and is stored lower-cased.
    for (const auto& [type, code] : std::vector<std::pair<QString, int>>{{"audio/x, text/html", 9}, {"Text/Plain", 0}}) {
        ParameterSet send = withToid(h.common(testDevid(1), QStringLiteral("Main.sendMsg")), toid);
        send[QStringLiteral("fromid")] = QString::fromStdString(toid);
        send[QStringLiteral("hasattach")] = QStringLiteral("1");
        send[QStringLiteral("filehash")] = QString::fromStdString(hash);
        send[QStringLiteral("fileurl")] = RequestGenerator::genEncryptedField(QStringLiteral("u"));
        send[QStringLiteral("filename")] = RequestGenerator::genEncryptedField(QStringLiteral("x.txt"));
        send[QStringLiteral("filetype")] = type;
        send[QStringLiteral("filesize")] = QStringLiteral("1");
        const auto reply = h.call(send);
        EXPECT_EQ(reply.code, code) << type.toStdString();
        if (code == 0) {
            // This reply's msgid is read as text and then converted.
            const auto m = h.context().store.messageById(reply.data()["msgid"].toText().toLongLong());
            ASSERT_TRUE(m);
            EXPECT_EQ(m->fileType, "text/plain");
        }
    }
}

// --- cross-site requests and page headers -------------------------------------------------------

TEST(CrossSiteAttackTest, SendsNeedJsonFromOurOwnOrigin) {
    ServiceHarness h;
    const std::string toid = h.registerDevice(testDevid(1));
    const std::string body = R"({"to":")" + toid + R"(","content":"hi"})";
    const std::string ownOrigin = "Origin: http://127.0.0.1:" + std::to_string(h.port()) + "\r\n";
    struct Case {
        std::string headers, type;
        int status;
    };
    // A foreign Origin gets 403 whatever the type. Without one, text/plain and a form type get
    // 415. Sec-Fetch-Site cross-site and Origin null get 403. JSON from the page's own origin, or
    // with no origin at all, gets 200, parameters allowed.
    const std::vector<Case> cases = {
        {"Origin: https://evil.example\r\n", "text/plain", 403},
        {"", "text/plain", 415},
        {"", "application/x-www-form-urlencoded", 415},
        {"Origin: https://evil.example\r\n", "application/json", 403},
        {"Sec-Fetch-Site: cross-site\r\n", "application/json", 403},
        {"Origin: null\r\n", "application/json", 403},
        {ownOrigin, "application/json; charset=utf-8", 200},
        {"", "application/json", 200},
    };
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers + c.type);
        EXPECT_EQ(postJson("127.0.0.1", h.port(), "/api/send", body, c.headers, c.type).status, c.status);
        if (c.status == 200) ++sent;
    }
    // Only the 200 answers left a message waiting.
    EXPECT_EQ(h.context().store.pendingCount(toid), sent);
}

TEST(CrossSiteAttackTest, PagesForbidFramingSniffingAndForeignScripts) {
    ServiceOptions o;
    // Serves the real pages from the source tree.
    o.webDir = std::string(std::getenv("PARCELO_SOURCE_DIR")) + "/server/web";
    ServiceHarness h(o);
    // Pages, a script and a JSON route must all carry the same headers.
    for (const std::string path : {"/", "/index.html", "/photos.html", "/send.js", "/api/config"}) {
        SCOPED_TRACE(path);
        auto res = h.getRaw(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
        const std::string csp = res->get_header_value("Content-Security-Policy");
        EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
        EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
        // WebAssembly (libsodium) may be compiled, text may not be run as a script.
        EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos);
        // The check for 'unsafe-eval' does not match 'wasm-unsafe-eval', since there the word
        // follows a hyphen, not a quote.
        EXPECT_EQ(csp.find("'unsafe-eval'"), std::string::npos);
        EXPECT_EQ(csp.find("'unsafe-inline'"), std::string::npos);
    }
}

// --- unbounded bodies -------------------------------------------------------------------------

TEST(BodyAttackTest, CompressedBodiesAreRefusedBeforeAByteIsInflated) {
    ServiceHarness h;
    // 30 MB of zeros in some 30 KB: what a small request would become in memory if inflated.
    const QByteArray bomb = qCompress(QByteArray(30 * 1024 * 1024, '\0'), 9);
    const std::string body(bomb.constData(), static_cast<size_t>(bomb.size()));
    for (const std::string path : {"/api/check", "/api/send", "/api/upload", "/msg/upload", "/care/upload"}) {
        for (const std::string encoding : {"gzip", "deflate", "br", "GZIP, identity"}) {
            SCOPED_TRACE(path + " " + encoding);
            // Every route and every Content-Encoding, including an upper-case one listed with
            // identity, gets 415. The multipart type is the same for all, and /api/config still
            // answers afterwards.
            const RawReply r = postJson("127.0.0.1", h.port(), path, body, "Content-Encoding: " + encoding + "\r\n",
                                        "multipart/form-data; boundary=b");
            EXPECT_EQ(r.status, 415);
        }
    }
    EXPECT_EQ(h.getRaw("/api/config")->status, 200);
}

// Sends a chunked body of up to `chunks` MiB while another thread reads what comes back;
// answers the reply and how many MiB went out before the service stopped taking them.
std::pair<std::string, int> sendChunked(int port, const std::string& head, int chunks) {
    const int fd = rawConnect("127.0.0.1", port);
    if (fd < 0) return {};
    std::string reply;
    // The reply is read on its own thread while this one writes, so an early answer is seen even
    // when writes block.
    std::thread reader([&] { reply = rawReadToEnd(fd); });
    int sent = 0;
    if (rawSend(fd, head)) {
        // "100000" is the chunk size in hex, 1 MiB, which matches the 1 << 20 bytes that follow.
        const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
        while (sent < chunks && rawSend(fd, chunk)) ++sent;
        // The terminating chunk goes out only when all chunks were sent; otherwise the loop
        // stopped at a failed send.
        if (sent == chunks) rawSend(fd, "0\r\n\r\n");
    }
    reader.join();
    ::close(fd);
    return {reply, sent};
}

TEST(BodyAttackTest, ChunkedBodiesMeetTheRouteLimitAsTheyArrive) {
    ServiceOptions o;
    // Files are limited to 1 MiB on the upload route.
    o.maxFileBytes = 1024 * 1024;
    ServiceHarness h(o);
    // 120 MiB to a JSON route: refused past its small limit, the rest never read.
    const auto [json, jsonSent] = sendChunked(
        h.port(), "POST /api/check HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n", 120);
    // The JSON route answers 413 with its error text, and fewer than 120 MiB went out.
    EXPECT_EQ(json.substr(0, 12), "HTTP/1.1 413");
    EXPECT_NE(json.find(R"("errmsg":"请求太大")"), std::string::npos);
    EXPECT_LT(jsonSent, 120);

    // 120 MiB of file to the upload host: its part streams to disk until the route's bound, the
    // phone gets its own error, and nothing is left behind in the spool.
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"attach\"; filename=\"a.bin\"\r\n\r\n";
    const std::string head = "POST /msg/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n";
    std::stringstream hexSize;
    hexSize << std::hex << form.size();
    const auto [upload, uploadSent] = sendChunked(h.port(), head + hexSize.str() + "\r\n" + form + "\r\n", 120);
    ASSERT_EQ(upload.substr(0, 12), "HTTP/1.1 413");
    const std::string body = upload.substr(upload.find("\r\n\r\n") + 4);
    // The phone's reply inside the 413 deciphers to code 7.
    EXPECT_EQ(RequestGenerator::decodeReply(QByteArray::fromStdString(body)).code, 7);
    EXPECT_LT(uploadSent, 120);
    // The partly written file is gone from the spool.
    EXPECT_TRUE(QDir(QString::fromStdString(h.context().files.spoolDir())).isEmpty());
    EXPECT_EQ(h.getRaw("/api/config")->status, 200);
}

// --- slow and crowding connections -----------------------------------------------------------

TEST(ConnectionAttackTest, SlowHeadsAreCutOffAndNobodyElseWaitsForThem) {
    ServiceOptions o;
    o.headDeadlineSeconds = 2;
    // 0 lets all 230 connections be held, 29 or 28 from each address.
    o.connectionsPerAddress = 0;
    ServiceHarness h(o);
    // 230 connections that each send the start of a head and then one header line, as the
    // review's attacker did every 3 s.
    std::vector<int> slow;
    for (int i = 0; i < 230; ++i) {
        const int fd = rawConnect("127.0.0." + std::to_string(2 + i % 8), h.port());
        ASSERT_GE(fd, 0);
        // The head is never ended with a blank line, so the service must give up on it.
        ASSERT_TRUE(rawSend(fd, "GET /api/config HTTP/1.1\r\nHost: x\r\nX-Slow: 1\r\n"));
        slow.push_back(fd);
    }
    // Everybody else is answered while they hang on.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(h.getRaw("/api/config")->status, 200);
    // Each slow one is closed by the service without an answer, however long it would go on.
    for (int fd : slow) {
        // One more header line does not keep the connection alive, and nothing is answered before
        // it is closed.
        rawSend(fd, "X-Still-Slow: 1\r\n");
        EXPECT_EQ(rawReadToEnd(fd), "");
        ::close(fd);
    }
}

TEST(ConnectionAttackTest, OneAddressHoldsABoundedNumberOfConnections) {
    ServiceOptions o;
    // Eight per address. The 60 s deadline keeps held connections from being cut during the test.
    o.connectionsPerAddress = 8;
    o.headDeadlineSeconds = 60;
    ServiceHarness h(o);
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) held.push_back(rawConnect("127.0.0.7", h.port()));
    // A ninth from the same address is closed unanswered; another address is served.
    const std::string request = "GET /api/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const int ninth = rawConnect("127.0.0.7", h.port());
    rawSend(ninth, request);
    EXPECT_EQ(rawReadToEnd(ninth), "");
    ::close(ninth);
    EXPECT_EQ(rawRequest("127.0.0.8", h.port(), request).status, 200);
    // The ones it holds are served as usual.
    rawSend(held[0], request);
    // The first held connection answers 200 although a ninth was refused meanwhile.
    EXPECT_EQ(rawReadToEnd(held[0]).substr(0, 12), "HTTP/1.1 200");
    for (int fd : held) ::close(fd);
}

// --- addresses behind a reverse proxy ----------------------------------------------------------

struct ForwardedCase {
    const char* name;
    const char* from;
    // The X-Forwarded-For field(s) of the i-th request: %s becomes the i-th of `values`.
    const char* forwarded;
    // Expected statuses for the five requests of a case.
    std::vector<int> statuses;
    std::vector<std::string> values = {"1", "2", "3", "4", "5"};
};

TEST(ProxyAddressTest, OnlyOurProxysForwardedAddressCountsAgainstLimits) {
    ServiceOptions o;
    o.webSendsPerMinute = 3;
    o.trustedProxies = {"127.0.0.9", "10.9.9.9"};
    ServiceHarness h(o);
    const std::string toid = h.registerDevice(testDevid(1));
    // limited means three sends, then 429 at three a minute. free means every request counted for
    // a different client.
    const std::vector<int> limited = {200, 200, 200, 429, 429}, free = {200, 200, 200, 200, 200};
    // Every case names client addresses of its own, so no case spends another's allowance.
    const ForwardedCase cases[] = {
        {"direct: a made-up header per request changes nothing", "127.0.0.21",
         "X-Forwarded-For: 203.0.113.%s", limited},
        {"direct: a header naming the proxy changes nothing", "127.0.0.22", "X-Forwarded-For: 127.0.0.9",
         limited},
        {"proxy: each client has its own allowance", "127.0.0.9", "X-Forwarded-For: 198.51.100.%s", free},
        {"proxy: one client meets its limit", "127.0.0.9", "X-Forwarded-For: 198.51.100.50", limited},
        {"proxy: what the client wrote before the proxy's entry is not believed", "127.0.0.9",
         "X-Forwarded-For: 203.0.113.%s, 198.51.100.60", limited},
        {"proxy: its entry on a field of its own after the client's", "127.0.0.9",
         "X-Forwarded-For: 203.0.113.%s\r\nX-Forwarded-For: 198.51.100.70", limited},
        {"two proxies of ours: the address the first one saw", "127.0.0.9",
         "X-Forwarded-For: 203.0.113.%s, 198.51.100.80, 10.9.9.9", limited},
        {"proxy: IPv6 clients", "127.0.0.9", "X-Forwarded-For: 2001:db8::%s", free},
        {"proxy: one IPv6 client however it is written",
         "127.0.0.9",
         "X-Forwarded-For: %s",
         limited,
         {"2001:db8::abc", "2001:DB8::ABC", "2001:db8:0:0:0:0:0:abc", "2001:0db8::0abc", "2001:db8:0::abc"}},
        // Nothing to believe: the request counts for the proxy itself, never for a made-up name.
        {"proxy: a malformed entry", "127.0.0.9", "X-Forwarded-For: not-an-address-%s", limited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> statuses;
        for (const std::string& value : c.values) {
            std::string header = c.forwarded;
            // Puts the case's value for this request in place of %s.
            if (const size_t at = header.find("%s"); at != std::string::npos) header.replace(at, 2, value);
            statuses.push_back(postJson(c.from, h.port(), "/api/send",
                                        R"({"to":")" + toid + R"(","content":"hi"})", header + "\r\n")
                                   .status);
        }
        EXPECT_EQ(statuses, c.statuses);
    }
}

TEST(ProxyAddressTest, ThePerAddressConnectionCapSparesOurProxyOnly) {
    ServiceOptions o;
    // Two connections per address, with one address trusted as a proxy.
    o.connectionsPerAddress = 2;
    o.headDeadlineSeconds = 60;
    o.trustedProxies = {"127.0.0.9"};
    ServiceHarness h(o);
    // Kept alive after their answers, so the connections served go on holding their places.
    const std::string request = "GET /api/config HTTP/1.1\r\nHost: x\r\n\r\n";
    // Reads one byte at a time up to the first CRLF, so nothing after the status line is consumed
    // and the connection stays open.
    const auto statusLine = [](int fd) {
        std::string text;
        char c;
        while (text.find("\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) text.push_back(c);
        return text;
    };
    // The proxy keeps all five connections served, while another address gets only two.
    for (const auto& [from, served] : {std::pair{"127.0.0.9", 5}, std::pair{"127.0.0.23", 2}}) {
        SCOPED_TRACE(from);
        std::vector<int> held;
        for (int i = 0; i < 5; ++i) held.push_back(rawConnect(from, h.port()));
        for (int fd : held) rawSend(fd, request);
        int answered = 0;
        for (int fd : held) answered += statusLine(fd) == "HTTP/1.1 200 OK\r\n";
        for (int fd : held) ::close(fd);
        EXPECT_EQ(answered, served);
    }
}

std::string registerPushToken(int port, const std::string& from = "127.0.0.1") {
    const RawReply r = postJson(from, port, "/push/register", "");
    // The token is the 64 characters after "token":", a 9-character marker. The answer is empty
    // when the marker is missing.
    const size_t at = r.body.find(R"("token":")");
    return at == std::string::npos ? std::string() : r.body.substr(at + 9, 64);
}

// Opens a push stream and waits for its greeting; -1 when it was not taken.
int openStream(int port, const std::string& token, const std::string& from = "127.0.0.1") {
    const int fd = rawConnect(from, port);
    if (fd < 0) return -1;
    rawSend(fd, "GET /push/listen?token=" + token + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string text;
    char buffer[4096];
    // Reads until the greeting arrives. It gives up when the connection closes, fails, or sends
    // more than 64 KiB without it.
    while (text.find(": connected") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || text.size() > 65536) {
            ::close(fd);
            return -1;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return fd;
}

TEST(PushAttackTest, OneTokenHoldsTwoStreamsTheNewestReplacingTheOldest) {
    ServiceOptions o;
    o.maxListeners = 3;
    ServiceHarness h(o);
    const std::string a = registerPushToken(h.port()), b = registerPushToken(h.port());
    ASSERT_EQ(a.size(), 64u);
    // Token a's first two streams are both taken.
    const int a1 = openStream(h.port(), a), a2 = openStream(h.port(), a);
    ASSERT_GE(a1, 0);
    ASSERT_GE(a2, 0);
    const int a3 = openStream(h.port(), a);
    ASSERT_GE(a3, 0);
    // The oldest of the token's streams was ended to make room for the newest.
    const std::string rest = rawReadToEnd(a1);
    // a1 was ended with the terminating chunk of chunked transfer, not simply dropped.
    EXPECT_NE(rest.find("0\r\n\r\n"), std::string::npos);
    // So another phone still finds a place.
    const int b1 = openStream(h.port(), b);
    EXPECT_GE(b1, 0);
    // a2, a3 and b1 fill the three places.
    EXPECT_EQ(h.context().hub.listenerCount(), 3u);
    for (int fd : {a1, a2, a3, b1}) ::close(fd);
}

TEST(PushAttackTest, AThousandStreamsHoldNoThreadEach) {
    ServiceProcess service({"--uploads-per-minute", "0", "--connections-per-address", "0"});
    ASSERT_TRUE(service.running());
    // procStatus reads one field of the process's status, here its thread count.
    const long threadsBefore = procStatus(service.pid(), "Threads");
    std::vector<int> streams;
    for (int i = 0; i < 500; ++i) {
        const std::string token = registerPushToken(service.port());
        ASSERT_EQ(token.size(), 64u);
        // Two streams for each of 500 tokens, 1000 in all.
        for (int k = 0; k < 2; ++k) {
            const int fd = openStream(service.port(), token);
            ASSERT_GE(fd, 0);
            streams.push_back(fd);
        }
    }
    const long threadsWith = procStatus(service.pid(), "Threads");
    std::printf("threads: %ld idle, %ld with %zu streams; VmRSS %ld kB\n", threadsBefore, threadsWith, streams.size(),
                procStatus(service.pid(), "VmRSS"));
    // The thread count with 1000 open streams must equal the count when idle.
    EXPECT_EQ(threadsWith, threadsBefore);
    for (int fd : streams) ::close(fd);
}

}  // namespace

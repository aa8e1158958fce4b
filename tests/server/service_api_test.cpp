// The signed service API of the reference service, driven over loopback the way the phone drives
// it: every method with a good signature, a bad one and a stale clock, then each method's own
// validation codes, with the deciphered replies checked member by member.
#include "support/ServiceHarness.h"

#include "lib/des/DES_Base64.h"
#include "protocol/Tools.h"

#include <gtest/gtest.h>

#include "lib/json/JsonReader.h"

#include <QBuffer>
#include <QImage>

#include <functional>
#include <vector>

namespace {

// Two device identifiers, one written out and one from testDevid, so a test can register two
// separate phones. RegistrationKeepsOneNumberPerDeviceAcrossRestarts expects them to get different
// numbers.
const QString kDevA = QStringLiteral("19EDCC6A33053413F1423ACC370E63B0");
const QString kDevB = testDevid(2);

// Each test gets a fresh ServiceHarness h that serves over loopback. The helpers below all go
// through it. Its settable clock h.now both signs calls and stamps stored messages, so tests move
// time by changing h.now, not by waiting.
class ServiceApiTest : public ::testing::Test {
protected:
    ServiceHarness h;

    // Adds toid, the number the call acts on, to the common signed members h.common builds for
    // devid and method. A toid that is not the caller's own, or none at all, is refused with 15,
    // as CommonMembersAreChecked shows.
    ParameterSet withToid(const QString& devid, const QString& method, const std::string& toid) {
        ParameterSet p = h.common(devid, method);
        p[QStringLiteral("toid")] = QString::fromStdString(toid);
        return p;
    }

    // A message from the web front end to `toid`, stored as the send page stores it.
    ServiceStore::Message webMessage(const std::string& toid, const std::string& content) {
        ServiceStore::Message m;
        m.toid = toid;
        m.content = content;
        // Both times come from the harness clock, so a reply's createtime can be compared with
        // ServiceHarness::kStartTime as long as the test has not moved h.now.
        m.createdAt = m.updatedAt = h.now.load();
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
        // void. A failed insert is recorded and the message is still returned.
        EXPECT_TRUE(h.context().store.insertMessage(m));
        return m;
    }

    // Uploads the way the phone does, as a multipart form with Filename, mobile=1 and the file
    // under attach. It answers the filehash from the deciphered reply, which later calls use to
    // attach the file.
    std::string uploadFile(const std::string& bytes, const std::string& name, const std::string& type) {
        httplib::MultipartFormDataItems items = {
            {"Filename", name, "", ""}, {"mobile", "1", "", ""}, {"attach", bytes, name, type}};
        auto res = h.client()->Post("/msg/upload", items);
        EXPECT_TRUE(res);
        const auto reply = RequestGenerator::decodeReply(QByteArray::fromStdString(res->body));
        EXPECT_EQ(reply.code, 0);
        return reply.data()["filehash"].toText().toStdString();
    }

    // Reads any JSON value as text, so members the phone receives as strings can be compared with
    // std::string literals.
    static std::string text(const JsonValue& v) { return v.toText().toStdString(); }
};

// --- Signature and clock, for every method -------------------------------------------------------

struct MethodCase {
    // The method name as sent in the method member. The members below are added on top of the
    // common ones.
    const char* method;
    std::vector<std::pair<const char*, const char*>> members;  // "{toid}" stands for the device's number
};

// One entry per method of the service API. Each entry holds the fewest members that make a good
// call answer 0 for a freshly registered device. The common members such as devid and _t are added
// by the loop, not listed here.
const std::vector<MethodCase> kEveryMethod = {
    {"Main.getServerTimestamp", {}},
    {"Main.regDevice", {}},
    {"Main.getNewMsg", {{"toid", "{toid}"}}},
    {"Main.delMultiMsg", {{"toid", "{toid}"}, {"msgidlist", "1"}}},
    {"Main.updateTokey", {{"toid", "{toid}"}, {"tokey", "alice42"}}},
    {"Main.updatePermit", {{"toid", "{toid}"}, {"needpermit", "0"}, {"permitcode", ""}}},
    {"Main.updatePushtoken", {{"toid", "{toid}"}, {"token", ""}}},
    {"Main.getDevice", {{"toid", "{toid}"}}},
    {"Main.updatePubkey", {{"toid", "{toid}"}, {"pubkey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}},
    {"Main.sendMsg",
     {{"toid", "{toid}"}, {"fromid", "{toid}"}, {"permitcode", ""}, {"isupload", "1"}, {"hasattach", "0"},
      {"content", "from the phone"}, {"flag", "1"}}},
};

// For every method in turn: one good call, then the same call with a broken digest, with a member
// added after signing, with three stale clocks and with no clock. The registered number fills each
// "{toid}".
TEST_F(ServiceApiTest, EveryMethodAnswersGoodSignatureRefusesBadOneAndStaleClock) {
    const std::string toid = h.registerDevice(kDevA);
    for (const auto& c : kEveryMethod) {
        SCOPED_TRACE(c.method);
        const QString method = QString::fromLatin1(c.method);
        ParameterSet p;
        // getServerTimestamp is signed without the device members, only method, rtick and _token.
        // So it is built by hand here instead of with h.common, and it has no _t to make stale.
        if (method == QLatin1String("Main.getServerTimestamp")) {
            p[QStringLiteral("method")] = method;
            p[QStringLiteral("rtick")] = QStringLiteral("5");
            p[QStringLiteral("_token")] = QStringLiteral("appios");
        } else {
            p = h.common(kDevA, method);
        }
        // A value of exactly "{toid}" becomes the number registered above. Every other value is
        // read as UTF-8.
        for (const auto& [name, value] : c.members)
            p[QString::fromLatin1(name)] = QString::fromLatin1(value) == QLatin1String("{toid}")
                                               ? QString::fromStdString(toid)
                                               : QString::fromUtf8(value);
        // A good call must answer 0 before its broken variants mean anything.
        EXPECT_EQ(h.call(p).code, 0);

        // The same request with its digest changed in one digit.
        QString url = RequestGenerator::genSignedUrl(QStringLiteral("/intf.php"), p);
        // The last character of the signed URL is the digest's last digit. A '0' becomes '1' and
        // anything else becomes '0', so the digest always changes while the URL keeps its length.
        const QChar last = url.back();
        url.back() = last == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        auto res = h.getRaw(url.toStdString());
        ASSERT_TRUE(res);
        EXPECT_EQ(RequestGenerator::decodeReply(QByteArray::fromStdString(res->body)).code, 1);

        // A value changed after signing.
        const QString signedUrl = RequestGenerator::genSignedUrl(QStringLiteral("/intf.php"), p);
        // The appended member is not covered by the digest, so a request carrying it no longer
        // matches its signature and is refused with 1.
        res = h.getRaw(signedUrl.toStdString() + "&extra=1");
        ASSERT_TRUE(res);
        EXPECT_EQ(RequestGenerator::decodeReply(QByteArray::fromStdString(res->body)).code, 1);

        if (method == QLatin1String("Main.getServerTimestamp")) continue;  // it carries no _t
        // _t becomes now + 10 + skew, that is now - 301, now + 301 and now - 999990 on the harness
        // clock. All three are answered 1001.
        for (int64_t skew : {-311, 291, -1000000}) {
            ParameterSet stale = p;
            stale[QStringLiteral("_t")] = QString::number(h.now.load() + 10 + skew);
            EXPECT_EQ(h.call(stale).code, 1001) << "skew " << skew;
        }
        // Leaving _t out altogether gets the same 1001 as a stale value.
        ParameterSet noClock = p;
        noClock.erase(QStringLiteral("_t"));
        EXPECT_EQ(h.call(noClock).code, 1001);
    }
}

// --- Values computed outside the project when this test was written -------------------------------

// The digests below were computed with md5sum over the signing text followed by the signing key:
//   printf '%s' "_tokenappiosmethodMain.getServerTimestamprtick7<key>" | md5sum
// and the reply body with openssl over the expected plain reply:
//   printf '%s' '{"errno":0,"errmsg":"成功","data":1765540000}' | openssl enc -des-cbc
//     -K $(printf 'Pv3!mRx8' | xxd -p) -iv $(printf 'Pv3!mRx8' | xxd -p) -provider legacy
//     -provider default | base64 -w0        (one command line)
TEST_F(ServiceApiTest, TimeReplyMatchesBytesEncipheredByOpenssl) {
    // The query is written out in full, in the order of the signing text in the comment above,
    // with the digest last. This checks the service against a digest made outside the project
    // instead of against RequestGenerator.
    auto res = h.getRaw("/intf.php?_token=appios&method=Main.getServerTimestamp&rtick=7&_sign=1ff08c56d1018036004a270a32d14fe6");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The body is raw enciphered bytes. Comparing its base64 with the openssl output checks
    // cipher, padding and the reply's JSON byte for byte, including the clock value the reply
    // carries.
    EXPECT_EQ(DES_Base64::base64Encode(QByteArray::fromStdString(res->body)),
              QByteArray("Tma04G8e75CTYxBowuBVQBStLG0xR68JJony1LC6HTIjZnVDrbd/bZwDD3QamomW"));
}

// printf '%s' "_t1765540000_tokenappiosdevid19EDCC6A33053413F1423ACC370E63B0devtype0methodMain.regDevicertick-12345version1.0.0<key>" | md5sum
TEST_F(ServiceApiTest, AcceptsSignatureComputedWithMd5sumAndRefusesItForOtherValues) {
    // Members in the order of the signing text shown above the test, _sign last. The service must
    // accept a digest it did not compute itself.
    const std::string query =
        "/intf.php?_t=1765540000&_token=appios&devid=19EDCC6A33053413F1423ACC370E63B0&devtype=0&method=Main.regDevice"
        "&rtick=-12345&version=1.0.0&_sign=e3ecd3e5854cdf3d6cfa56c9a52b0c44";
    auto res = h.getRaw(query);
    ASSERT_TRUE(res);
    auto reply = RequestGenerator::decodeReply(QByteArray::fromStdString(res->body));
    EXPECT_EQ(reply.code, 0);
    // A fresh registration answers an eight-character number.
    EXPECT_EQ(reply.data()["toid"].toText().size(), 8);

    std::string tampered = query;
    // "rtick=-12345" is exactly 12 characters, so it is replaced in place by a value one digit
    // away. The digest then belongs to other values and the call is refused with 1.
    tampered.replace(tampered.find("rtick=-12345"), 12, "rtick=-12346");
    res = h.getRaw(tampered);
    ASSERT_TRUE(res);
    EXPECT_EQ(RequestGenerator::decodeReply(QByteArray::fromStdString(res->body)).code, 1);
}

// The send password "secret99" enciphered with openssl (same key and IV as above) is
// cE5ue1qJCL1w25pbz9dNYg==, and printf secret99 | md5sum gives a7e938134bb0fb0d90a7c7f81dc32ddf.
TEST_F(ServiceApiTest, SendPasswordEncipheredByOpensslIsStoredAndItsMd5OpensSendMsg) {
    const std::string toid = h.registerDevice(kDevA);
    ParameterSet p = withToid(kDevA, QStringLiteral("Main.updatePermit"), toid);
    p[QStringLiteral("needpermit")] = QStringLiteral("1");
    // The password goes to updatePermit enciphered. getDevice below shows that the service stores
    // and returns the plain text.
    p[QStringLiteral("permitcode")] = QStringLiteral("cE5ue1qJCL1w25pbz9dNYg==");
    ASSERT_EQ(h.call(p).code, 0);

    auto device = h.call(withToid(kDevA, QStringLiteral("Main.getDevice"), toid));
    ASSERT_EQ(device.code, 0);
    // The phone reads the plain password back, not the cipher text it sent.
    EXPECT_EQ(text(device.data()["permitcode"]), "secret99");

    // A sendMsg signed without rtick, with the fromid, flag and upload members the phone sends.
    ParameterSet send = withToid(kDevA, QStringLiteral("Main.sendMsg"), toid);
    send.erase(QStringLiteral("rtick"));
    send[QStringLiteral("fromid")] = QString::fromStdString(toid);
    send[QStringLiteral("isupload")] = QStringLiteral("1");
    send[QStringLiteral("hasattach")] = QStringLiteral("0");
    send[QStringLiteral("content")] = QStringLiteral("hello");
    send[QStringLiteral("flag")] = QStringLiteral("1");
    // sendMsg takes the MD5 hex of the password, not the password or its cipher text. The right
    // digest answers 0; one digit off, or an empty value, answers 106.
    send[QStringLiteral("permitcode")] = QStringLiteral("a7e938134bb0fb0d90a7c7f81dc32ddf");
    EXPECT_EQ(h.call(send).code, 0);
    send[QStringLiteral("permitcode")] = QStringLiteral("a7e938134bb0fb0d90a7c7f81dc32dde");
    EXPECT_EQ(h.call(send).code, 106);
    send[QStringLiteral("permitcode")] = QString();
    EXPECT_EQ(h.call(send).code, 106);
}

// --- Common checks -----------------------------------------------------------------------------

TEST_F(ServiceApiTest, CommonMembersAreChecked) {
    const std::string toid = h.registerDevice(kDevA);
    const std::string other = h.registerDevice(kDevB);
    struct Case {
        const char* what;
        std::function<void(ParameterSet&)> change;
        int code;
    };
    // Each case changes one member of an otherwise good getDevice call. Eight hex digits are too
    // short against the 32 of a real devid. testDevid(77) is well formed but never registered,
    // hence 101 rather than 3.
    const std::vector<Case> cases = {
        {"unknown method", [](ParameterSet& p) { p[QStringLiteral("method")] = QStringLiteral("Main.nothing"); }, 1},
        {"devid not hex", [](ParameterSet& p) { p[QStringLiteral("devid")] = QStringLiteral("XYZ"); }, 3},
        {"devid too short", [](ParameterSet& p) { p[QStringLiteral("devid")] = QStringLiteral("19EDCC6A"); }, 3},
        {"devtype missing", [](ParameterSet& p) { p.erase(QStringLiteral("devtype")); }, 4},
        {"unregistered device", [](ParameterSet& p) { p[QStringLiteral("devid")] = testDevid(77); }, 101},
        {"another device's number",
         [&](ParameterSet& p) { p[QStringLiteral("toid")] = QString::fromStdString(other); }, 15},
        {"no number", [](ParameterSet& p) { p.erase(QStringLiteral("toid")); }, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh call for every case, so no change leaks into the next one.
        ParameterSet p = withToid(kDevA, QStringLiteral("Main.getDevice"), toid);
        c.change(p);
        EXPECT_EQ(h.call(p).code, c.code);
    }
    // A name given twice is refused even when the digest covers one of them.
    const QString url = RequestGenerator::genSignedUrl(QStringLiteral("/intf.php"),
                                                       withToid(kDevA, QStringLiteral("Main.getDevice"), toid));
    // The second toid follows the signed URL, so the digest covers only the first. The service
    // refuses the repeated name with 1 instead of using either value.
    auto res = h.getRaw(url.toStdString() + "&toid=" + other);
    ASSERT_TRUE(res);
    EXPECT_EQ(RequestGenerator::decodeReply(QByteArray::fromStdString(res->body)).code, 1);
}

TEST_F(ServiceApiTest, ValuesNeedingEscapesAreSignedRawAndSeenUnescaped) {
    const std::string toid = h.registerDevice(kDevA);
    ParameterSet send = withToid(kDevA, QStringLiteral("Main.sendMsg"), toid);
    send[QStringLiteral("fromid")] = QString::fromStdString(toid);
    send[QStringLiteral("hasattach")] = QStringLiteral("0");
    // The content holds & = + space and / together with non-ASCII text and a literal %41, all of
    // which have meaning inside a query.
    send[QStringLiteral("content")] = QStringLiteral("a&b=c d+e/f 中文 %41");
    const auto reply = h.call(send);
    ASSERT_EQ(reply.code, 0);
    const auto stored = h.context().store.messageById(reply.data()["msgid"].toInt64());
    ASSERT_TRUE(stored);
    // The stored text equals what was sent, so the value is unescaped exactly once: %41 stays as
    // written and + stays a plus.
    EXPECT_EQ(stored->content, "a&b=c d+e/f 中文 %41");
}

// --- Methods ---------------------------------------------------------------------------------------

TEST_F(ServiceApiTest, TimestampIsOurClockAsNumber) {
    ParameterSet p;
    p[QStringLiteral("method")] = QStringLiteral("Main.getServerTimestamp");
    p[QStringLiteral("rtick")] = QStringLiteral("-3");
    p[QStringLiteral("_token")] = QStringLiteral("appios");
    // The clock is set just before the call, so the answer must come from the harness clock and
    // not from the machine's.
    h.now = 1800000123;
    const auto reply = h.call(p);
    ASSERT_EQ(reply.code, 0);
    // A JSON number, while most members the phone reads elsewhere are strings.
    EXPECT_TRUE(reply.data().isNumber());
    EXPECT_EQ(reply.data().toInt64(), 1800000123);
}

TEST_F(ServiceApiTest, RegistrationKeepsOneNumberPerDeviceAcrossRestarts) {
    // regDevice answers the device's number, toid, and its personal number, tokey.
    const auto first = h.call(h.common(kDevA, QStringLiteral("Main.regDevice")));
    ASSERT_EQ(first.code, 0);
    const std::string toid = text(first.data()["toid"]);
    EXPECT_TRUE(first.data()["toid"].isString());
    // The number is eight decimal digits with no leading zero, and it is sent as a string.
    ASSERT_EQ(toid.size(), 8u);
    EXPECT_EQ(toid.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(toid[0], '0');
    // A new device has no personal number yet, so tokey is an empty string.
    EXPECT_EQ(text(first.data()["tokey"]), "");

    // Registering the same devid again answers the same number, and a second devid gets a
    // different one.
    EXPECT_EQ(h.registerDevice(kDevA), toid);
    EXPECT_NE(h.registerDevice(kDevB), toid);

    ParameterSet key = withToid(kDevA, QStringLiteral("Main.updateTokey"), toid);
    key[QStringLiteral("tokey")] = QStringLiteral("Alice42");
    ASSERT_EQ(h.call(key).code, 0);

    // The number and the tokey set before h.restart() must both come back unchanged after it.
    h.restart();
    const auto again = h.call(h.common(kDevA, QStringLiteral("Main.regDevice")));
    ASSERT_EQ(again.code, 0);
    EXPECT_EQ(text(again.data()["toid"]), toid);
    EXPECT_EQ(text(again.data()["tokey"]), "Alice42");
}

TEST_F(ServiceApiTest, NewMessagesCarryEveryMemberThePhoneReadsAsText) {
    const std::string toid = h.registerDevice(kDevA);
    const std::string other = h.registerDevice(kDevB);
    const std::string hash = uploadFile("hello world", "report.txt", "text/plain");
    // A message with a file is inserted straight into the store with the real upload's hash. One
    // plain message for A and one for B follow, and B's must not be pulled by A.
    ServiceStore::Message withFile;
    withFile.toid = toid;
    withFile.content = "<b>Tom & \"Jerry\"</b>";
    withFile.signature = "Ann";
    withFile.fileHash = hash;
    withFile.fileName = "report.txt";
    withFile.fileType = "text/plain";
    withFile.fileSize = 11;
    withFile.createdAt = withFile.updatedAt = h.now.load();
    ASSERT_TRUE(h.context().store.insertMessage(withFile));
    const auto plain = webMessage(toid, "second");
    webMessage(other, "not for A");

    auto reply = h.call(withToid(kDevA, QStringLiteral("Main.getNewMsg"), toid));
    ASSERT_EQ(reply.code, 0);
    const JsonValue list = reply.data();
    ASSERT_TRUE(list.isArray());
    // Only A's two messages come back, in insertion order, the one with the file first.
    ASSERT_EQ(list.size(), 2u);

    const JsonValue a = list.at(0);
    // The phone reads every member as text, numeric ones included.
    for (const char* member : {"msgid", "createtime", "updatetime", "filesize", "title", "content", "signature",
                               "fileurl", "filethumb", "fileshorturl", "filename", "filetype"})
        EXPECT_TRUE(a[member].isString()) << member;
    EXPECT_EQ(text(a["msgid"]), std::to_string(withFile.id));
    // content is HTML-escaped on the way out: <, >, & and " become entities.
    EXPECT_EQ(text(a["content"]), "&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;");
    EXPECT_EQ(text(a["signature"]), "Ann");
    EXPECT_EQ(text(a["createtime"]), std::to_string(ServiceHarness::kStartTime));
    EXPECT_EQ(text(a["updatetime"]), std::to_string(ServiceHarness::kStartTime));
    EXPECT_EQ(text(a["filesize"]), "11");
    EXPECT_EQ(text(a["filename"]), "report.txt");
    EXPECT_EQ(text(a["filetype"]), "text/plain");
    // fileurl is built from h.url(), the file's hash and the stored file name.
    EXPECT_EQ(text(a["fileurl"]), h.url() + "/files/" + hash + "/report.txt");
    EXPECT_EQ(text(a["filethumb"]), "");  // not a picture
    // rfind(prefix, 0) == 0 is a starts-with test. Only the /s/ prefix of the short URL is fixed,
    // not what follows it.
    EXPECT_EQ(text(a["fileshorturl"]).rfind(h.url() + "/s/", 0), 0u);

    const JsonValue b = list.at(1);
    EXPECT_EQ(text(b["msgid"]), std::to_string(plain.id));
    // A message without a file answers empty strings for its file members, not zero and not a
    // missing member.
    EXPECT_EQ(text(b["fileurl"]), "");
    EXPECT_EQ(text(b["filesize"]), "");

    // Only ids above lastmsgid.
    ParameterSet after = withToid(kDevA, QStringLiteral("Main.getNewMsg"), toid);
    // Passing the first message's id as lastmsgid leaves only the second.
    after[QStringLiteral("lastmsgid")] = QString::number(withFile.id);
    reply = h.call(after);
    ASSERT_EQ(reply.code, 0);
    ASSERT_EQ(reply.data().size(), 1u);
    EXPECT_EQ(text(reply.data().at(0)["msgid"]), std::to_string(plain.id));

    // A lastmsgid that is not a whole number is refused with 11.
    after[QStringLiteral("lastmsgid")] = QStringLiteral("x1");
    EXPECT_EQ(h.call(after).code, 11);
}

TEST_F(ServiceApiTest, DeletedMessagesAreNotPulledAgainAndCountAsDelivered) {
    const std::string toid = h.registerDevice(kDevA);
    const std::string other = h.registerDevice(kDevB);
    const auto m1 = webMessage(toid, "one");
    const auto m2 = webMessage(toid, "two");
    const auto m3 = webMessage(toid, "three");
    const auto foreign = webMessage(other, "B's");

    ParameterSet del = withToid(kDevA, QStringLiteral("Main.delMultiMsg"), toid);
    // The ids are listed out of order and include B's message. count 2 shows that only A's two are
    // deleted and the foreign id is skipped rather than refused.
    del[QStringLiteral("msgidlist")] = QStringLiteral("%1,%2,%3").arg(m3.id).arg(m1.id).arg(foreign.id);
    auto reply = h.call(del);
    ASSERT_EQ(reply.code, 0);
    EXPECT_EQ(reply.data()["count"].toInt64(), 2);
    // Sending the same batch again (the phone's retry after a lost reply) succeeds.
    EXPECT_EQ(h.call(del).code, 0);

    reply = h.call(withToid(kDevA, QStringLiteral("Main.getNewMsg"), toid));
    ASSERT_EQ(reply.code, 0);
    ASSERT_EQ(reply.data().size(), 1u);
    EXPECT_EQ(text(reply.data().at(0)["msgid"]), std::to_string(m2.id));

    // Deletion sets deletedAt on the stored message instead of removing it, and B's message is
    // left without one.
    EXPECT_TRUE(h.context().store.messageById(m1.id)->deletedAt.has_value());
    EXPECT_FALSE(h.context().store.messageById(foreign.id)->deletedAt.has_value());

    // Each list is refused with 11: empty, an empty item, a non-number, a negative id, and a space
    // after a comma.
    for (const char* bad : {"", "1,,2", "1,x", "-4", "1, 2"}) {
        del[QStringLiteral("msgidlist")] = QString::fromLatin1(bad);
        EXPECT_EQ(h.call(del).code, 11) << bad;
    }
}

TEST_F(ServiceApiTest, PersonalNumberRules) {
    const std::string toid = h.registerDevice(kDevA);
    const std::string other = h.registerDevice(kDevB);
    // B takes "bobby" first, so that A meets a taken name below.
    ParameterSet taken = withToid(kDevB, QStringLiteral("Main.updateTokey"), other);
    taken[QStringLiteral("tokey")] = QStringLiteral("bobby");
    ASSERT_EQ(h.call(taken).code, 0);

    struct Case {
        const char* tokey;
        int code;
    };
    // 3 and 17 letters, a hyphen, non-ASCII letters and an empty name all get 12. Eight digits get
    // 102. "bobby" and "BOBBY" both get 105, so taken names are compared without regard to case.
    const std::vector<Case> refused = {
        {"abc", 12}, {"abcdefghijklmnopq", 12}, {"ab-cd", 12}, {"中文快递", 12}, {"", 12},
        {"12345678", 102}, {"bobby", 105}, {"BOBBY", 105},
    };
    for (const auto& c : refused) {
        ParameterSet p = withToid(kDevA, QStringLiteral("Main.updateTokey"), toid);
        p[QStringLiteral("tokey")] = QString::fromUtf8(c.tokey);
        EXPECT_EQ(h.call(p).code, c.code) << c.tokey;
    }
    // Asks for tokey as device A and answers only the reply code.
    const auto change = [&](const char* tokey) {
        ParameterSet p = withToid(kDevA, QStringLiteral("Main.updateTokey"), toid);
        p[QStringLiteral("tokey")] = QString::fromLatin1(tokey);
        return h.call(p).code;
    };
    // Lengths 4 and 16 pass, and so do 7 and 9 digits, so 102 is kept for exactly eight digits.
    for (const char* ok : {"abcd", "1234567", "123456789", "abcdefghijklmnop"}) {
        EXPECT_EQ(change(ok), 0) << ok;
        // Each accepted change opens the next one a day later.
        h.now += 24 * 3600;
    }
    // After four accepted changes a day apart, h.now is again a full day past the last change.
    ASSERT_EQ(change("first1"), 0);
    // Setting the number it already has is not a change.
    EXPECT_EQ(change("first1"), 0);
    // 23 hours after "first1", a new name is refused with 109 and the stored name is unchanged.
    // One more hour makes a full day and the change passes.
    h.now += 23 * 3600;
    EXPECT_EQ(change("second2"), 109);
    EXPECT_EQ(h.context().store.deviceByDevid(kDevA.toStdString())->tokey, "first1");
    h.now += 3600;
    EXPECT_EQ(change("second2"), 0);
    // The web side finds the device by either number.
    EXPECT_EQ(h.context().store.deviceByNumber("SECOND2")->toid, toid);
    EXPECT_EQ(h.context().store.deviceByNumber(toid)->devid, kDevA.toStdString());
}

TEST_F(ServiceApiTest, SendPasswordRules) {
    const std::string toid = h.registerDevice(kDevA);
    struct Case {
        const char* need;
        QString code;
        int expected;
    };
    // needpermit must be 0 or 1; 2 or empty gets 18. With 1 the permitcode must decipher to a
    // usable password. Text that is not base64, 5 characters, 31 characters or a space get 17,
    // while 6 and 30 characters pass.
    const std::vector<Case> cases = {
        {"2", QString(), 18},
        {"", QString(), 18},
        {"1", QStringLiteral("not base64!"), 17},
        {"1", RequestGenerator::genEncryptedField(QStringLiteral("abc12")), 17},
        {"1", RequestGenerator::genEncryptedField(QString(31, QLatin1Char('a'))), 17},
        {"1", RequestGenerator::genEncryptedField(QStringLiteral("pass word")), 17},
        {"1", RequestGenerator::genEncryptedField(QStringLiteral("abc123")), 0},
        {"1", RequestGenerator::genEncryptedField(QString(30, QLatin1Char('Z'))), 0},
        {"0", QString(), 0},
    };
    for (const auto& c : cases) {
        ParameterSet p = withToid(kDevA, QStringLiteral("Main.updatePermit"), toid);
        p[QStringLiteral("needpermit")] = QString::fromLatin1(c.need);
        p[QStringLiteral("permitcode")] = c.code;
        // The reply code is checked per case; the code text is printed on failure to tell the
        // cases apart.
        EXPECT_EQ(h.call(p).code, c.expected) << c.need << " " << c.code.toStdString();
    }
    // The last accepted call cleared it.
    auto device = h.call(withToid(kDevA, QStringLiteral("Main.getDevice"), toid));
    ASSERT_EQ(device.code, 0);
    // After the final needpermit 0, permitcode reads back empty. The device's other members are
    // untouched: no tokey, and the same toid.
    EXPECT_EQ(text(device.data()["permitcode"]), "");
    EXPECT_EQ(text(device.data()["tokey"]), "");
    EXPECT_EQ(text(device.data()["toid"]), toid);
}

TEST_F(ServiceApiTest, PushTokenBinding) {
    const std::string toid = h.registerDevice(kDevA);
    const std::string other = h.registerDevice(kDevB);
    // Registering for push answers a JSON object whose token is 64 characters long.
    auto reg = h.client()->Post("/push/register", "", "application/json");
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg->status, 200);
    JsonReader reader;
    const std::string token = std::string(reader.objectWithData(std::string_view(reg->body))["token"].stringView());
    ASSERT_EQ(token.size(), 64u);

    ParameterSet p = withToid(kDevA, QStringLiteral("Main.updatePushtoken"), toid);
    // Both are refused with 16, the 64 zeros even though they are as long as a real token.
    for (const char* bad : {"abc", "0000000000000000000000000000000000000000000000000000000000000000"}) {
        p[QStringLiteral("token")] = QString::fromLatin1(bad);
        EXPECT_EQ(h.call(p).code, 16) << bad;
    }
    p[QStringLiteral("token")] = QString::fromStdString(token);
    // The issued token binds to A, and the store finds A by it.
    ASSERT_EQ(h.call(p).code, 0);
    EXPECT_EQ(h.context().store.deviceByPushToken(token)->toid, toid);

    ParameterSet q = withToid(kDevB, QStringLiteral("Main.updatePushtoken"), other);
    q[QStringLiteral("token")] = QString::fromStdString(token);
    // A token already bound to A is refused to B with 104.
    EXPECT_EQ(h.call(q).code, 104);

    // An empty token unbinds it, and the store no longer finds any device by it.
    p[QStringLiteral("token")] = QString();
    ASSERT_EQ(h.call(p).code, 0);
    EXPECT_FALSE(h.context().store.deviceByPushToken(token));
}

TEST_F(ServiceApiTest, PhotoFromThePhoneIsStoredForTheWebSide) {
    const std::string toid = h.registerDevice(kDevA);
    // A small, real JPEG, so the service can decode it and make a thumbnail.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    const std::string hash = uploadFile(jpeg.toStdString(), "2026-12-12 10:00:00.jpg", "image/jpeg");
    // The upload answers a 64-character file hash.
    ASSERT_EQ(hash.size(), 64u);

    // The commit that follows an upload: the file is named by its hash, fileurl and filename go
    // enciphered, filetype and filesize go plain, and content stays empty. rtick is left out.
    ParameterSet send = withToid(kDevA, QStringLiteral("Main.sendMsg"), toid);
    send.erase(QStringLiteral("rtick"));
    send[QStringLiteral("fromid")] = QString::fromStdString(toid);
    send[QStringLiteral("permitcode")] = QString();
    send[QStringLiteral("isupload")] = QStringLiteral("1");
    send[QStringLiteral("hasattach")] = QStringLiteral("1");
    send[QStringLiteral("filehash")] = QString::fromStdString(hash);
    send[QStringLiteral("fileurl")] = RequestGenerator::genEncryptedField(QString::fromStdString(h.url() + "/files/" + hash));
    send[QStringLiteral("filename")] = RequestGenerator::genEncryptedField(QStringLiteral("2026-12-12 10:00:00.jpg"));
    send[QStringLiteral("filetype")] = QStringLiteral("image/jpeg");
    send[QStringLiteral("filesize")] = QString::number(jpeg.size());
    send[QStringLiteral("content")] = QString();
    send[QStringLiteral("flag")] = QStringLiteral("1");

    struct Case {
        const char* what;
        std::function<void(ParameterSet&)> change;
        int code;
    };
    // Each case breaks one member of the otherwise good send, so each code ties to the member that
    // caused it.
    const std::vector<Case> refused = {
        {"unknown hash", [](ParameterSet& s) { s[QStringLiteral("filehash")] = QString(64, QLatin1Char('a')); }, 5},
        {"name not enciphered", [](ParameterSet& s) { s[QStringLiteral("filename")] = QStringLiteral("plain.jpg"); }, 6},
        {"url not enciphered", [](ParameterSet& s) { s[QStringLiteral("fileurl")] = QStringLiteral("http://x/"); }, 10},
        {"size not a number", [](ParameterSet& s) { s[QStringLiteral("filesize")] = QStringLiteral("big"); }, 7},
        {"no type", [](ParameterSet& s) { s[QStringLiteral("filetype")] = QString(); }, 9},
        {"other sender", [](ParameterSet& s) { s[QStringLiteral("fromid")] = QStringLiteral("12345678"); }, 15},
        {"nothing to send",
         [](ParameterSet& s) {
             // With no attachment and no content there is nothing to send, answered with 2.
             s[QStringLiteral("hasattach")] = QStringLiteral("0");
             s[QStringLiteral("content")] = QString();
         },
         2},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // Each case works on its own copy, so send stays valid for the calls after the loop.
        ParameterSet s = send;
        c.change(s);
        EXPECT_EQ(h.call(s).code, c.code);
    }

    const auto reply = h.call(send);
    ASSERT_EQ(reply.code, 0);
    const JsonValue data = reply.data();
    const int64_t msgid = data["msgid"].toInt64();
    EXPECT_GT(msgid, 0);
    EXPECT_EQ(text(data["createtime"]), std::to_string(ServiceHarness::kStartTime));
    // The reply's fileurl ends in the file name percent-escaped, spaces as %20 and colons as %3A.
    // A picture also gets a thumbnail path under /thumbs.
    EXPECT_EQ(text(data["fileurl"]), h.url() + "/files/" + hash + "/2026-12-12%2010%3A00%3A00.jpg");
    EXPECT_EQ(text(data["filethumb"]), h.url() + "/thumbs/" + hash + ".jpg");
    EXPECT_EQ(text(data["fileshorturl"]).rfind(h.url() + "/s/", 0), 0u);

    const auto stored = h.context().store.messageById(msgid);
    ASSERT_TRUE(stored);
    // The message is marked as coming from the phone, and the name is stored deciphered and
    // unescaped.
    EXPECT_TRUE(stored->fromPhone);
    EXPECT_EQ(stored->fileName, "2026-12-12 10:00:00.jpg");
    EXPECT_EQ(stored->fileSize, jpeg.size());
    // The phone does not pull back what it sent itself.
    const auto pulled = h.call(withToid(kDevA, QStringLiteral("Main.getNewMsg"), toid));
    ASSERT_EQ(pulled.code, 0);
    EXPECT_EQ(pulled.data().size(), 0u);

    // A phone killed before it heard the answer commits the same photo again: it is the same
    // message, not a second photo on the web page. The same picture sent again later is another
    // photo, since it gets another name.
    const auto again = h.call(send);
    ASSERT_EQ(again.code, 0);
    // The repeated commit answers the first msgid and its original createtime.
    EXPECT_EQ(again.data()["msgid"].toInt64(), msgid);
    EXPECT_EQ(text(again.data()["createtime"]), std::to_string(ServiceHarness::kStartTime));
    // Only the enciphered name differs, which is enough for a new msgid, so the store then holds
    // two phone messages for A.
    ParameterSet later = send;
    later[QStringLiteral("filename")] = RequestGenerator::genEncryptedField(QStringLiteral("2026-12-12 10:05:00.jpg"));
    const auto other = h.call(later);
    ASSERT_EQ(other.code, 0);
    EXPECT_NE(other.data()["msgid"].toInt64(), msgid);
    EXPECT_EQ(h.context().store.phoneMessages(toid, 10).size(), 2u);
}

}  // namespace

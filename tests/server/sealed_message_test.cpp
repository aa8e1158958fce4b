// Sealed messages through the reference service over loopback: the device publishes its key, the
// page learns it from the check, sends ciphertext, and the phone pulls exactly what was sent. A
// request of the kind every page sent before sealing existed is answered as it always was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>

#include "SqliteServiceStore.h"
#include "lib/json/JsonReader.h"
#include "lib/seal/SealBase64.h"
#include "lib/seal/SealKeyPair.h"
#include "support/PageSealer.h"
#include "support/ServiceHarness.h"

namespace {

// Exercises sealed messages through the reference service: the device publishes a public key with
// Main.updatePubkey, /api/check hands it to the page, PageSealer stands in for the page and seals
// text, files and envelopes for that key, and the device pulls messages with Main.getNewMsg and
// opens them with the fixture's SealKeyPair. The fixture's helpers post JSON to the web API, call
// device methods through the harness, upload multipart files and fetch file URLs. Tests also
// inspect the store through h.context() to see exactly what was recorded. A test outside the
// fixture rewinds a SQLite store file to its layout before sealing and checks that reopening
// upgrades it.
struct Json {
    int status = 0;
    JsonValue body;
    // Kept next to the parsed body so a test can search the reply text itself, as the
    // wrong-password check does.
    std::string raw;
};

class SealedMessageTest : public ::testing::Test {
protected:
    ServiceHarness h;
    std::string toid;
    // Generated per fixture instance, so each test seals for a fresh key.
    SealKeyPair pair = SealKeyPair::generate();

    void SetUp() override { toid = h.registerDevice(testDevid(1)); }

    // With no response an empty Json with status 0 is returned.
    Json post(const std::string& path, const std::string& json) {
        auto res = h.client()->Post(path, json, "application/json");
        if (!res) return {};
        JsonReader reader;
        // Aggregate order follows the fields: status, parsed body, then the raw text.
        return {res->status, reader.objectWithData(std::string_view(res->body)), res->body};
    }

    // Returns the device API code: 0 when the key is accepted, 1 when it is refused.
    int publish(const QString& pubkey) {
        ParameterSet p = h.common(testDevid(1), QStringLiteral("Main.updatePubkey"));
        p[QStringLiteral("toid")] = QString::fromStdString(toid);
        p[QStringLiteral("pubkey")] = pubkey;
        return h.call(p).code;
    }

    JsonValue pull() {
        ParameterSet p = h.common(testDevid(1), QStringLiteral("Main.getNewMsg"));
        p[QStringLiteral("toid")] = QString::fromStdString(toid);
        const auto reply = h.call(p);
        EXPECT_EQ(reply.code, 0);
        // The returned data is the list of pending messages in send order.
        return reply.data();
    }

    std::string upload(const QByteArray& bytes) {
        httplib::MultipartFormDataItems items = {
            {"to", toid, "", ""}, {"file", bytes.toStdString(), "blob", "application/octet-stream"}};
        // Uploads go as multipart with the recipient and the bytes; the reply's file hash is what
        // a send refers to.
        auto res = h.client()->Post("/api/upload", items);
        EXPECT_TRUE(res && res->status == 200);
        JsonReader reader;
        return res ? str(reader.objectWithData(std::string_view(res->body))["file"]["hash"]) : std::string();
    }

    std::string download(const std::string& url) {
        // The URL must start with the harness URL; only the path after it is requested.
        auto res = h.getRaw(url.substr(h.url().size()));
        EXPECT_TRUE(res && res->status == 200);
        return res ? res->body : std::string();
    }

    // For example send(R"("password":"")") yields {"to":"<toid>","password":""}.
    std::string send(const std::string& members) { return R"({"to":")" + toid + R"(",)" + members + "}"; }
    static std::string str(const JsonValue& v) { return v.toText().toStdString(); }
};

TEST_F(SealedMessageTest, KeyIsCheckedStoredAndGivenToThePageOnlyAfterTheCheck) {
    // No key yet: the check answers as it always did.
    Json check = post("/api/check", send(R"("password":"")"));
    ASSERT_EQ(check.status, 200);
    EXPECT_FALSE(check.body.contains("pubkey"));

    // The base64 of exactly 32 bytes is accepted; every malformed entry below is a near miss of it
    // in length, padding, whitespace, alphabet or encoding.
    const QByteArray good = SealBase64::encode(QByteArray(32, 'k'));
    const std::vector<QString> malformed = {
        QString(),
        QString::fromLatin1(SealBase64::encode(QByteArray(31, 'k'))),
        QString::fromLatin1(SealBase64::encode(QByteArray(33, 'k'))),
        QString::fromLatin1(good).chopped(1),                          // padding cut
        QString::fromLatin1(good) + QStringLiteral("="),               // padding added
        QStringLiteral(" ") + QString::fromLatin1(good),               // whitespace
        QString::fromLatin1(good).replace(0, 1, QStringLiteral("-")),  // URL-safe alphabet
        QString::fromLatin1(QByteArray(32, 'k').toHex()),              // hexadecimal
    };
    for (const QString& key : malformed) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(publish(key), 1);
    }
    // After all the refusals there is still no key to give out.
    check = post("/api/check", send(R"("password":"")"));
    EXPECT_FALSE(check.body.contains("pubkey"));

    ASSERT_EQ(publish(QString::fromLatin1(pair.publicKeyBase64())), 0);
    // Publishing replaces the key, so only the last of these three publications counts.
    ASSERT_EQ(publish(QString::fromLatin1(good)), 0);  // a new key replaces the one before
    ASSERT_EQ(publish(QString::fromLatin1(pair.publicKeyBase64())), 0);
    // The key must survive a restart, so it is read back from storage.
    h.restart();
    check = post("/api/check", send(R"("password":"")"));
    ASSERT_EQ(check.status, 200);
    EXPECT_EQ(str(check.body["pubkey"]), pair.publicKeyBase64().toStdString());

    // With a send password, a wrong one learns nothing about the key.
    ParameterSet permit = h.common(testDevid(1), QStringLiteral("Main.updatePermit"));
    permit[QStringLiteral("toid")] = QString::fromStdString(toid);
    permit[QStringLiteral("needpermit")] = QStringLiteral("1");
    // Sets a send password, after which the check gives out the key only with it.
    permit[QStringLiteral("permitcode")] = RequestGenerator::genEncryptedField(QStringLiteral("abc123"));
    ASSERT_EQ(h.call(permit).code, 0);
    check = post("/api/check", send(R"("password":"abc124")"));
    EXPECT_EQ(check.status, 403);
    // The raw text is searched so the key is absent anywhere in the reply, not just as a member.
    EXPECT_EQ(check.raw.find("pubkey"), std::string::npos);
    check = post("/api/check", send(R"("password":"abc123")"));
    EXPECT_EQ(str(check.body["pubkey"]), pair.publicKeyBase64().toStdString());
}

TEST_F(SealedMessageTest, SealedTextIsStoredAndPulledAsSentAndItsAlertShowsNothingOfIt) {
    // The longest text allowed, every character four bytes of UTF-8, still fits sealed.
    QByteArray longest;
    // Each emoji is four bytes of UTF-8, so the text is 4 * maxContentChars bytes before sealing.
    for (int i = 0; i < h.context().options().maxContentChars; ++i) longest += "😀";
    const QByteArray texts[] = {QByteArray("密封的消息 🔒 marker-7f3a"), longest};
    for (const QByteArray& text : texts) {
        const QByteArray sealed = PageSealer::sealText(text, pair.publicKey());
        const Json sent =
            post("/api/send", send(R"("sealed":true,"content":")" + sealed.toStdString() + R"(")"));
        ASSERT_EQ(sent.status, 200) << sent.raw.substr(0, 200);
        const auto stored = h.context().store.messageById(sent.body["msgid"].toInt64());
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->sealed);
        EXPECT_EQ(stored->content, sealed.toStdString());  // byte for byte what the page sent
        // The alert keeps its usual prefix but none of the ciphertext, checked by its first 20
        // characters.
        const std::string alert = h.context().pushPayload(*stored, 1);
        EXPECT_NE(alert.find("新消息"), std::string::npos);
        EXPECT_EQ(alert.find(sealed.left(20).toStdString()), std::string::npos);
    }
    const JsonValue list = pull();
    ASSERT_EQ(list.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const JsonValue m = list.at(i);
        EXPECT_EQ(str(m["sealed"]), "1");
        // Sealed text carries an empty envelope; only sealed files use one.
        EXPECT_EQ(str(m["envelope"]), "");
        // The content is base64 of the sealed bytes, and only the private key opens it to the
        // original text.
        const auto opened = pair.open(*SealBase64::decode(m["content"].stringView()));
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, texts[i]);
    }
}

TEST_F(SealedMessageTest, SealedFileKeepsItsEnvelopeAndTheEncryptedThumbnail) {
    const QByteArray plain = QByteArray("picture bytes marker-55e1 ").repeated(1000);
    const auto file = PageSealer::sealFile(plain, 4096 - 17, QByteArray("jpeg thumbnail"));
    const QByteArray envelope = PageSealer::sealEnvelope(
        PageSealer::envelopeJson(file, QStringLiteral("照片.jpg"), QStringLiteral("image/jpeg")),
        pair.publicKey());
    // Both encrypted blobs are uploaded as ordinary files, the service seeing only their bytes and
    // hashes.
    const std::string hash = upload(file.encrypted), thumb = upload(file.thumbEncrypted);
    const Json sent =
        post("/api/send", send(R"("sealed":true,"file":{"hash":")" + hash + R"(","envelope":")" +
                               envelope.toStdString() + R"(","thumb":")" + thumb + R"("}})"));
    ASSERT_EQ(sent.status, 200) << sent.raw;
    const auto stored = h.context().store.messageById(sent.body["msgid"].toInt64());
    ASSERT_TRUE(stored);
    EXPECT_NE(h.context().pushPayload(*stored, 1).find("新文件"), std::string::npos);
    // The alert names a file but never mentions sealing.
    EXPECT_EQ(h.context().pushPayload(*stored, 1).find("sealed"), std::string::npos);

    const JsonValue list = pull();
    ASSERT_EQ(list.size(), 1u);
    const JsonValue m = list.at(0);
    EXPECT_EQ(str(m["sealed"]), "1");
    EXPECT_EQ(str(m["envelope"]), envelope.toStdString());
    // The record hides the real name and type, which travel only inside the envelope.
    EXPECT_EQ(str(m["filename"]), "sealed");
    EXPECT_EQ(str(m["filetype"]), "application/octet-stream");
    // The size is that of the encrypted bytes as uploaded.
    EXPECT_EQ(str(m["filesize"]), std::to_string(file.encrypted.size()));
    // The thumbnail URL is built from the uploaded thumbnail's hash, not from anything the service
    // generated.
    EXPECT_EQ(str(m["filethumb"]), h.url() + "/files/" + thumb + "/thumb");
    EXPECT_EQ(download(str(m["fileurl"])), file.encrypted.toStdString());
    EXPECT_EQ(download(str(m["filethumb"])), file.thumbEncrypted.toStdString());
    // The service made no thumbnail of its own and holds the bytes as they came.
    EXPECT_FALSE(h.context().store.fileByHash(hash)->hasThumb);

    // The thumbnail is the message's as much as the file: retention keeps it while the message
    // refers to it.
    h.now += 3600 * 24 * 400;
    // Four hundred days on, neither the file nor its thumbnail is reported as orphaned while the
    // message refers to both.
    EXPECT_TRUE(h.context().store.orphanFiles(h.now.load(), 10).empty());
}

TEST_F(SealedMessageTest, MalformedSealedSendsAreRefusedAndNothingIsStored) {
    const std::string hash = upload(QByteArray(100, 'e'));
    const QByteArray envelope = PageSealer::sealEnvelope("{}", pair.publicKey());
    const std::string e = envelope.toStdString();
    const std::string tooShort = SealBase64::encode(QByteArray(47, 's')).toStdString();
    const std::string tooLongEnvelope = SealBase64::encode(QByteArray(4000, 'e')).toStdString();
    const std::string sealed = PageSealer::sealText("hi", pair.publicKey()).toStdString();
    std::string overLong =
        SealBase64::encode(QByteArray(h.context().options().maxContentChars * 4 + 49, 'x')).toStdString();
    struct Case {
        std::string members;
        int code;
    };
    // Codes seen here: 1 for malformed seal data, a non-boolean flag, a missing or bad envelope,
    // an envelope on an unsealed send and a thumb on a plain file; 2 for content that is too long
    // or missing; 5 for a thumb that is not a stored file's hash.
    const std::vector<Case> cases = {
        {R"("sealed":true,"content":"not base64!")", 1},
        {R"("sealed":true,"content":")" + sealed.substr(1) + R"(")", 1},
        {R"("sealed":true,"content":")" + tooShort + R"(")", 1},
        {R"("sealed":"yes","content":")" + sealed + R"(")", 1},
        {R"("sealed":true,"content":")" + overLong + R"(")", 2},
        {R"("sealed":true,"file":{"hash":")" + hash + R"("}})", 1},
        {R"("sealed":true,"file":{"hash":")" + hash + R"(","envelope":"%%%"}})", 1},
        {R"("sealed":true,"file":{"hash":")" + hash + R"(","envelope":")" + tooShort + R"("}})", 1},
        {R"("sealed":true,"file":{"hash":")" + hash + R"(","envelope":")" + tooLongEnvelope + R"("}})", 1},
        {R"("sealed":true,"file":{"hash":")" + hash + R"(","envelope":")" + e + R"(","thumb":"abc"}})", 5},
        {R"("sealed":true,"file":{"hash":")" + hash + R"(","envelope":")" + e + R"(","thumb":")" +
             std::string(64, 'a') + R"("}})",
         5},
        {R"("file":{"hash":")" + hash + R"(","envelope":")" + e + R"("}})", 1},
        {R"("content":"plain","file":{"hash":")" + hash + R"(","name":"a.txt","thumb":")" + hash + R"("}})",
         1},
        {R"("sealed":true)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members.substr(0, 160));
        const Json r = post("/api/send", send(c.members));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body["errno"].toInt32(), c.code);
    }
    // Every refusal left the recipient with nothing pending.
    EXPECT_EQ(h.context().store.pendingCount(toid), 0);
}

TEST_F(SealedMessageTest, PlainSendIsAnsweredAndRecordedAsBefore) {
    ASSERT_EQ(publish(QString::fromLatin1(pair.publicKeyBase64())), 0);
    const std::string hash = upload("plain file");
    const Json sent =
        post("/api/send", send(R"("content":"QUJD","file":{"hash":")" + hash + R"(","name":"notes.txt"}})"));
    ASSERT_EQ(sent.status, 200);
    const auto stored = h.context().store.messageById(sent.body["msgid"].toInt64());
    EXPECT_NE(h.context().pushPayload(*stored, 1).find("新消息：QUJD"), std::string::npos);
    const JsonValue m = pull().at(0);
    EXPECT_EQ(str(m["content"]), "QUJD");
    EXPECT_EQ(str(m["filename"]), "notes.txt");
    // A record without a seal carries no members a client of before would not know.
    EXPECT_FALSE(m.contains("sealed"));
    EXPECT_FALSE(m.contains("envelope"));
    // Exactly 13 members, the record as it was before sealing.
    EXPECT_EQ(m.size(), 13u);
}

// A store file of the version before sealing opens, keeps its rows and gains the new columns.
TEST(SealedStoreUpgradeTest, FileOfTheVersionBeforeSealingIsUpgradedInPlace) {
    ServiceOptions options;
    {
        // The first harness lives in its own scope so the store file is closed before it is edited
        // directly.
        ServiceHarness first;
        options.dataDir = first.dataDir();
        // A store shared between instances has no file of its own to rewind.
        if (first.context().store.sharedByInstances()) GTEST_SKIP() << "the SQLite file's own upgrade";
        first.registerDevice(testDevid(3));
    }
    // Back to the version before: the columns of sealing gone, version 0.
    const std::string path = options.dataDir + "/" + SqliteServiceStore::kFileName;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Each statement must succeed, or the upgrade below would not start from the old layout.
    for (const char* sql :
         {"DROP INDEX messages_by_thumb", "ALTER TABLE devices DROP COLUMN pubkey",
          "ALTER TABLE messages DROP COLUMN sealed", "ALTER TABLE messages DROP COLUMN envelope",
          "ALTER TABLE messages DROP COLUMN thumb_hash", "PRAGMA user_version = 0"})
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db);
    // Closed before the second harness opens the same file.
    sqlite3_close(db);

    // Same data directory, so this harness opens the rewound file and has to upgrade it.
    ServiceHarness again(options);
    const auto device = again.context().store.deviceByDevid(testDevid(3).toStdString());
    ASSERT_TRUE(device);
    // The row kept from before has an empty pubkey, and the new column accepts a value.
    EXPECT_EQ(device->pubkey, "");
    EXPECT_TRUE(again.context().store.setPubkey(device->devid, "key"));
    EXPECT_EQ(again.context().store.deviceByDevid(device->devid)->pubkey, "key");
}

}  // namespace

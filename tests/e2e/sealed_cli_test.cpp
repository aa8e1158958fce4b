// Sealed messages from the page's side to `parcelo`, through the reference service program: the
// registration publishes the device's key, the page (played here with libsodium directly) seals
// to the key the service hands out, and the command line opens texts at pull time and files after
// their download. Tampering with the service's stored copy ends in a clear failure and no file.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestSupport.h"
#include "lib/seal/SealBase64.h"
#include "lib/seal/SealKeyPair.h"
#include "support/PageSealer.h"
#include "support/ProgramRun.h"
#include "support/ReferenceServiceProcess.h"

namespace {

class SealedCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(service.port(), 0) << "the reference service did not start";
        home = TestSupport::makeTempDir(QStringLiteral("parcelo-sealed-home"));
    }

    // Runs the command line against this test's own home and the child service, so no setting
    // outside the test reaches it.
    ProgramRun parcelo(const QStringList& arguments) {
        return runParcelo(QStringList{"--home", home, "--service-host", service.host()} + arguments, {},
                          180000,
                          {"ORVIX_PARCELO_UPLOAD_HOST", "ORVIX_PARCELO_WEB_ADDRESS",
                           "ORVIX_PARCELO_SERVICE_HOST", "ORVIX_PARCELO_HOME"});
    }

    // Posts JSON to the service; with no response at all it answers an empty object, otherwise the
    // parsed body with the HTTP status added under status.
    QJsonObject post(const std::string& path, const QJsonObject& body) {
        httplib::Client client("127.0.0.1", service.port());
        auto res = client.Post(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                               "application/json");
        if (!res) return {};
        QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
        answer[QStringLiteral("status")] = res->status;
        return answer;
    }

    // Uploads raw bytes for this device's number as a multipart form and answers the service's
    // hash, or an empty string on any failure.
    QString upload(const QByteArray& bytes) {
        httplib::Client client("127.0.0.1", service.port());
        httplib::MultipartFormDataItems items = {
            {"to", number.toStdString(), "", ""},
            {"file", bytes.toStdString(), "blob", "application/octet-stream"}};
        auto res = client.Post("/api/upload", items);
        if (!res || res->status != 200) return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(res->body))
            .object()["file"]
            .toObject()["hash"]
            .toString();
    }

    // Sends what the page sends for a sealed file (and text); answers the message id, 0 when refused.
    int64_t sendSealed(const QByteArray& text, const QString& fileHash = QString(),
                       const QByteArray& envelope = {}, const QString& thumbHash = QString()) {
        // The text and the file's envelope are sealed to the device's public key; a call without
        // text and without a file hash sends only the sealed flag.
        QJsonObject body{{"to", number}, {"sealed", true}};
        if (!text.isEmpty()) body["content"] = QString::fromLatin1(PageSealer::sealText(text, publicKey));
        if (!fileHash.isEmpty()) {
            QJsonObject file{{"hash", fileHash}, {"envelope", QString::fromLatin1(envelope)}};
            if (!thumbHash.isEmpty()) file["thumb"] = thumbHash;
            body["file"] = file;
        }
        const QJsonObject answer = post("/api/send", body);
        EXPECT_EQ(answer["status"].toInt(), 200) << QJsonDocument(answer).toJson().toStdString();
        return answer["msgid"].toInteger();
    }

    // Reads list --json, one JSON object per line, keyed by message id; a repeated id keeps its
    // last line.
    QMap<qint64, QJsonObject> listed() {
        const ProgramRun run = parcelo({"list", "--json"});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        QMap<qint64, QJsonObject> out;
        for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            out[o["id"].toInteger()] = o;
        }
        return out;
    }

    // Stored files live under files/ in a subfolder named by the first two characters of their
    // hash, so a test can change the copy the service hands out.
    QString storedFile(const QString& hash) const {
        return service.dataDir() + QStringLiteral("/files/") + hash.left(2) + QLatin1Char('/') + hash;
    }

    // A repeatable, non-trivial byte pattern: byte i is (i*31 + seed) mod 253, so two seeds give
    // different files of the same size.
    static QByteArray bytesOf(int64_t size, int seed) {
        QByteArray out(static_cast<qsizetype>(size), '\0');
        for (qsizetype i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 31 + seed) % 253);
        return out;
    }

    // Every file under `dir` but the partial data of downloads in the profile's tmp/.
    static QStringList filesOutsideTmp(const QString& dir) {
        // Sorted so the lists taken before and after a command compare equal when nothing changed.
        QStringList found;
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.startsWith(dir + QStringLiteral("/tmp/"))) found << path;
        }
        found.sort();
        return found;
    }

    ReferenceServiceProcess service;
    QString home, number;
    QByteArray publicKey;
    int64_t piece = 0;
};

TEST_F(SealedCli, SealedTextsAndFilesArriveWholeAndTamperingFailsClearly) {
    // Registration makes the key (owner-only) and publishes it; the check hands it to the page.
    ASSERT_EQ(parcelo({"register"}).status, 0);
    // The number is the last space-separated word of the first output line.
    number = parcelo({"number"}).out.trimmed().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), -1);
    const QString keyPath = home + QStringLiteral("/sealing.key");
    QFile keyFile(keyPath);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QByteArray keyBytes = keyFile.readAll();
    // The key file holds 64 bytes; the check below finds its first 32 are the public key the
    // service publishes.
    ASSERT_EQ(keyBytes.size(), 64);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyPath).constData(), &st), 0);
    // Only the owner may read or write the key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QJsonObject check = post("/api/check", QJsonObject{{"to", number}});
    ASSERT_EQ(check["status"].toInt(), 200);
    publicKey = *SealBase64::decode(check["pubkey"].toString().toStdString());
    EXPECT_EQ(publicKey, keyBytes.left(32));
    httplib::Client client("127.0.0.1", service.port());
    auto config = client.Get("/api/config");
    ASSERT_TRUE(config);
    // Each encrypted piece is 17 bytes longer than its plain part, as the expected sizes below
    // rely on; subtracting it gives a plain piece size that fits one service chunk.
    piece =
        QJsonDocument::fromJson(QByteArray::fromStdString(config->body)).object()["chunkSize"].toInteger() -
        17;
    ASSERT_GT(piece, 0);

    // A text, and a file of two pieces and a byte with its thumbnail.
    const QByteArray text = QByteArray("密封的问候 🔒 marker-c0ffee");
    // Two whole pieces and a single byte, so the last piece is a short one.
    const QByteArray plain = bytesOf(2 * piece + 1, 5);
    const auto file = PageSealer::sealFile(plain, piece, QByteArray("not really a jpeg"));
    const QByteArray envelope =
        PageSealer::sealEnvelope(PageSealer::envelopeJson(file, QStringLiteral("报告-sealed.bin"),
                                                          QStringLiteral("application/x-test")),
                                 publicKey);
    const QString fileHash = upload(file.encrypted), thumbHash = upload(file.thumbEncrypted);
    ASSERT_FALSE(fileHash.isEmpty());
    const int64_t textID = sendSealed(text);
    const int64_t fileID = sendSealed("with a file", fileHash, envelope, thumbHash);
    // An unsealed message sent the plain way, to check both kinds sit side by side.
    const int64_t plainID = service.sendText(number, "plain as before");

    // Tampering on the service's stored copies: a flipped byte, the last piece cut off, another
    // file's envelope, a text sealed to another device.
    const QByteArray other = bytesOf(piece + 3, 9);
    const auto flippedFile = PageSealer::sealFile(other, piece);
    QByteArray flipped = flippedFile.encrypted;
    const QString flippedHash = upload(flipped);
    const int64_t flippedID = sendSealed(
        {}, flippedHash,
        PageSealer::sealEnvelope(PageSealer::envelopeJson(flippedFile, "flipped.bin", "x/y"), publicKey));
    const auto cutFile = PageSealer::sealFile(other, piece);
    const QString cutHash = upload(cutFile.encrypted);
    const int64_t cutID =
        sendSealed({}, cutHash,
                   PageSealer::sealEnvelope(PageSealer::envelopeJson(cutFile, "cut.bin", "x/y"), publicKey));
    // The cut file's hash paired with the first file's envelope, so the envelope's size no longer
    // matches the stored data.
    const int64_t swappedID = sendSealed({}, cutHash, envelope);
    // Sealed to a freshly made key, so this device's key cannot open it.
    const QByteArray strangerKey = SealKeyPair::generate().publicKey();
    QJsonObject stranger{
        {"to", number},
        {"sealed", true},
        {"content", QString::fromLatin1(PageSealer::sealText("for someone else", strangerKey))}};
    const int64_t strangerID = post("/api/send", stranger)["msgid"].toInteger();
    ASSERT_GT(strangerID, 0);
    {
        QFile stored(storedFile(flippedHash));
        ASSERT_TRUE(stored.open(QIODevice::ReadWrite));
        // The byte in the middle of the first piece is read and written back with one bit flipped,
        // leaving the size unchanged.
        stored.seek(piece / 2);
        char c = 0;
        stored.getChar(&c);
        stored.seek(piece / 2);
        stored.putChar(static_cast<char>(c ^ 0x40));
    }
    // Keeps only the first encrypted piece of the two.
    ASSERT_TRUE(QFile::resize(storedFile(cutHash), piece + 17));

    const ProgramRun pulled = parcelo({"pull"});
    ASSERT_EQ(pulled.status, 0) << pulled.err.toStdString();
    const auto messages = listed();
    // Seven messages: text, file, plain, flipped, cut, swapped and stranger; sealed texts are
    // opened during the pull itself.
    ASSERT_EQ(messages.size(), 7);
    EXPECT_EQ(messages[textID]["text"].toString().toUtf8(), text);
    EXPECT_TRUE(messages[textID]["sealed"].toBool());
    EXPECT_TRUE(messages[textID]["opened"].toBool());
    EXPECT_FALSE(messages[plainID]["sealed"].toBool());
    // Unsealed messages carry no opened field at all.
    EXPECT_FALSE(messages[plainID].contains("opened"));
    EXPECT_EQ(messages[plainID]["text"].toString(), QStringLiteral("plain as before"));
    // A text that does not open gets this fixed string instead and stays marked not opened.
    EXPECT_EQ(messages[strangerID]["text"].toString(), QStringLiteral("无法打开的加密消息"));
    EXPECT_FALSE(messages[strangerID]["opened"].toBool());
    const QJsonObject attachment = messages[fileID]["attachment"].toObject();
    EXPECT_EQ(attachment["name"].toString(), QStringLiteral("报告-sealed.bin"));
    EXPECT_EQ(attachment["size"].toInteger(), plain.size());
    EXPECT_EQ(attachment["type"].toString(), QStringLiteral("application/x-test"));
    EXPECT_EQ(messages[fileID]["text"].toString(), QStringLiteral("with a file"));

    const QString target = TestSupport::makeTempDir(QStringLiteral("parcelo-sealed-target"));
    // The program prints the path of the opened file, which keeps the name from the envelope.
    const ProgramRun got = parcelo({"get", QString::number(fileID), "--to", target});
    ASSERT_EQ(got.status, 0) << got.err.toStdString();
    QFile opened(got.out.trimmed());
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), plain);
    EXPECT_EQ(QFileInfo(opened).fileName(), QStringLiteral("报告-sealed.bin"));

    // Shorter than its envelope says: the download itself already ends in a failure.
    const auto shortBy = [&](int64_t encrypted) {
        // The cut copy holds piece + 17 bytes; the expected total comes from the envelope, e.g.
        // for the swapped case three pieces of the first file, plain size + 3*17.
        return QStringLiteral("The download ended after %1 of %2 bytes").arg(piece + 17).arg(encrypted);
    };
    const struct {
        int64_t id;
        QString reason;
        const char* name;
    } failures[] = {
        {flippedID, QStringLiteral("piece 1 of the encrypted file does not open"), "flipped"},
        {cutID, shortBy(other.size() + 2 * 17), "cut"},
        {swappedID, shortBy(plain.size() + 3 * 17), "swapped"},
    };
    // Each bad download must exit with status 1, print nothing, leave the target folder empty and
    // leave the profile unchanged outside tmp/.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        const QString empty = TestSupport::makeTempDir(QStringLiteral("parcelo-sealed-none"));
        const QStringList before = filesOutsideTmp(home);
        const ProgramRun failed = parcelo({"get", QString::number(f.id), "--to", empty});
        EXPECT_EQ(failed.status, 1) << failed.err.toStdString();
        EXPECT_TRUE(failed.err.contains(f.reason)) << failed.err.toStdString();
        EXPECT_TRUE(failed.out.isEmpty()) << failed.out.toStdString();
        EXPECT_TRUE(QDir(empty).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // Nothing new in the profile but its store: no file, whole or half.
        QStringList after = filesOutsideTmp(home);
        EXPECT_EQ(after, before);
    }
    // Nothing of the plaintext on the service's side.
    QDirIterator it(service.dataDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        EXPECT_FALSE(content.contains("marker-c0ffee")) << f.fileName().toStdString();
        EXPECT_FALSE(content.contains(plain.left(64))) << f.fileName().toStdString();
    }
}

}  // namespace

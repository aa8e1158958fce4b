// The device's side of sealed messages: the key file, the fingerprint, strict base64, envelopes
// and the file decryptor, against files sealed as the page seals them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "lib/seal/SealBase64.h"
#include "lib/seal/SealEnvelope.h"
#include "lib/seal/SealKeyPair.h"
#include "lib/seal/SealedFileDecryptor.h"
#include "support/PageSealer.h"

namespace {

// Answers empty bytes when the file cannot be opened, so a content comparison fails without
// needing a separate existence check.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT inside a void helper only returns from the helper. A failed write is recorded, but the
// calling test keeps running.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The expected digits were computed apart from this code, with Python's own BLAKE2b:
//   h = hashlib.blake2b(key, digest_size=32).digest()
//   ''.join('%05d' % (int.from_bytes(h[i*5:i*5+5], 'big') % 100000) for i in range(6))
TEST(SealFingerprintTest, DigitsOfFixedKeysMatchAnIndependentComputation) {
    // These key bytes run from 0 to 31. This is one of the four fixed keys whose digits come from
    // the independent computation described above.
    QByteArray counting;
    for (int i = 0; i < 32; ++i) counting += char(i);
    const struct {
        QByteArray key;
        const char* digits;
    } cases[] = {
        {QByteArray(32, '\0'), "445542008164913751149452032558"},
        {counting, "234848540653896514332308956933"},
        {QByteArray(32, '\xff'), "020962801141649976463926122776"},  // a group with a leading zero
        {QByteArray(32, 'k'), "081059531528274786979630598431"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(SealKeyPair::fingerprintDigits(c.key), QLatin1String(c.digits));
        const QString spaced = SealKeyPair::fingerprintOf(c.key);
        // The spaced form is the same 30 digits in six groups of five, joined by five single
        // spaces: 30 + 5 = 35 characters.
        EXPECT_EQ(spaced.size(), 35);
        EXPECT_EQ(QString(spaced).remove(QLatin1Char(' ')), QLatin1String(c.digits));
        EXPECT_EQ(spaced.split(QLatin1Char(' ')).size(), 6);
    }
}

// Only the standard alphabet with exact '=' padding is read. Refused inputs include missing or
// extra padding, a non-canonical final group (YR==), the URL-safe '_', whitespace or a newline,
// padding in the middle, and non-ASCII bytes.
TEST(SealBase64Test, OnlyStandardPaddedBase64IsRead) {
    EXPECT_EQ(SealBase64::encode("ab\xff"), "YWL/");
    EXPECT_EQ(*SealBase64::decode("YWL/"), QByteArray("ab\xff"));
    EXPECT_EQ(*SealBase64::decode("YQ=="), QByteArray("a"));
    EXPECT_EQ(*SealBase64::decode(""), QByteArray());
    for (const char* bad :
         {"YQ", "YQ=", "YQ===", "YR==", "YWL_", "YW L/", "YWL/\n", "YWL/YQ==YQ==", "****",
                            "\x94\x94\x94\x94", "YWL\xc3", "=YWL", "YW=/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SealBase64::decode(bad));
    }
    EXPECT_FALSE(SealBase64::decode("YWJj", 2));  // more bytes than allowed
    // encodedLength must predict the size exactly. 40048 = 3 × 13349 + 1, so the last group is
    // padded and the encoding is 4 × 13350 = 53400 characters.
    EXPECT_EQ(SealBase64::encodedLength(40048), SealBase64::encode(QByteArray(40048, 'x')).size());
}

// The key file must be 64 bytes with the public key in the first 32 bytes and mode 0600, and it
// must leave no .new file behind. A second load must answer the same pair, not a new one.
TEST(SealKeyPairTest, KeyFileIsMadeOnceOwnerOnlyAndAPairThatSealsAndOpens) {
    const QString dir = TestSupport::makeTempDir();
    const QString path = dir + QStringLiteral("/sealing.key");
    Error error;
    const auto made = SealKeyPair::loadOrCreate(path, &error);
    ASSERT_TRUE(made) << error.description.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 64);
    EXPECT_EQ(readAll(path).left(32), made->publicKey());
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".new")));

    const auto again = SealKeyPair::loadOrCreate(path, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), made->publicKey());
    const QByteArray sealed = SealKeyPair::seal("密封", made->publicKey());
    // The seal adds kSealBytes to the plaintext, and "密封" is 6 bytes in UTF-8.
    EXPECT_EQ(sealed.size(), 6 + SealKeyPair::kSealBytes);
    EXPECT_EQ(*again->open(sealed), QByteArray("密封"));
    EXPECT_FALSE(SealKeyPair::generate().open(sealed));  // another device's key
    QByteArray flipped = sealed;
    flipped[sealed.size() - 1] = char(flipped[sealed.size() - 1] ^ 1);
    // Changing one bit of the last byte must stop the message from opening, and so must shortening
    // it.
    EXPECT_FALSE(again->open(flipped));
    EXPECT_FALSE(again->open(sealed.left(47)));
}

// Four contents must each be refused: empty, one byte short, one byte long, and a public half
// replaced by another pair's. Each refusal must be a "damaged" error in the seal domain, and
// loadOrCreate must leave the file as it was instead of replacing it with a fresh pair.
TEST(SealKeyPairTest, DamagedKeyFileIsAnErrorAndStaysAsItIs) {
    const QString dir = TestSupport::makeTempDir();
    Error error;
    const auto good = SealKeyPair::loadOrCreate(dir + QStringLiteral("/good.key"), &error);
    ASSERT_TRUE(good);
    const QByteArray pair = readAll(dir + QStringLiteral("/good.key"));
    QByteArray otherPublic = pair;
    otherPublic.replace(0, 32, SealKeyPair::generate().publicKey());
    for (const QByteArray& content : {QByteArray(), pair.left(63), pair + "x", otherPublic}) {
        SCOPED_TRACE(content.size());
        const QString path = dir + QStringLiteral("/sealing.key");
        writeAll(path, content);
        // The error is reset so that each content's domain and description are checked on their
        // own.
        error = Error();
        EXPECT_FALSE(SealKeyPair::loadOrCreate(path, &error));
        EXPECT_EQ(error.domain, SealKeyPair::kErrorDomain);
        EXPECT_TRUE(error.description.contains(QLatin1String("damaged"))) << error.description.toStdString();
        EXPECT_EQ(readAll(path), content);
    }
}

// --- the file decryptor ---------------------------------------------------------------------------

class SealedFileTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory. The decryptor reads the .part file and writes
    // file.bin beside it.
    QString dir = TestSupport::makeTempDir();
    QString source = dir + QStringLiteral("/download.part");
    QString target = dir + QStringLiteral("/file.bin");
    // This is the plaintext piece size used when sealing. Each stored piece is 17 bytes longer, as
    // the shape test checks.
    static constexpr int64_t kPiece = 1000;

    static QByteArray content(int64_t size) {
        QByteArray out;
        // Fills the buffer with a fixed non-constant pattern, so the same size always gives the
        // same plaintext.
        for (int64_t i = 0; i < size; ++i) out += char((i * 131 + 7) % 251);
        return out;
    }

    // Goes through the page's JSON form and SealEnvelope::parse, so the fields are read as the
    // device reads them. On a parse failure it records the error and answers a default envelope.
    static SealEnvelope envelopeOf(const PageSealer::SealedFile& f) {
        Error error;
        const auto e = SealEnvelope::parse(
            PageSealer::envelopeJson(f, QStringLiteral("a.bin"), QStringLiteral("x/y")).toStdString(),
            &error);
        EXPECT_TRUE(e) << error.description.toStdString();
        return e.value_or(SealEnvelope{});
    }

    // Decrypts `encrypted` with `envelope`; the error, and no file and no leftovers when there is one.
    OptionalError decrypt(const QByteArray& encrypted, const SealEnvelope& envelope) {
        writeAll(source, encrypted);
        const OptionalError error = SealedFileDecryptor::decryptFile(source, target, envelope);
        // On failure, the target must not exist and the directory must hold only the source, so
        // any partial output or temporary file left behind fails the test.
        if (error) {
            EXPECT_FALSE(QFileInfo::exists(target));
            EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("download.part")});
        }
        return error;
    }
};

TEST_F(SealedFileTest, FilesOfEveryShapeOpenByteEqual) {
    for (int64_t size :
         {int64_t(0), int64_t(1), kPiece - 1, kPiece, kPiece + 1, 5 * kPiece, 5 * kPiece + 3}) {
        SCOPED_TRACE(size);
        const QByteArray plain = content(size);
        const auto f = PageSealer::sealFile(plain, kPiece);
        // An empty file still makes one piece. Otherwise the count is a ceiling division: 5003
        // bytes → (5003 + 999) / 1000 = 6 pieces, and 5003 + 17 × 6 = 5105 stored bytes.
        const int64_t pieces = size == 0 ? 1 : (size + kPiece - 1) / kPiece;
        EXPECT_EQ(f.encrypted.size(), size + 17 * pieces);
        EXPECT_EQ(envelopeOf(f).encryptedSize(), f.encrypted.size());
        const OptionalError error = decrypt(f.encrypted, envelopeOf(f));
        ASSERT_FALSE(error) << error->description.toStdString();
        EXPECT_EQ(readAll(target), plain);
        // Removing the target means the next size starts with no target present.
        QFile::remove(target);
    }
}

TEST_F(SealedFileTest, EveryTamperingFailsAndLeavesNoFile) {
    const QByteArray plain = content(3 * kPiece + 10);
    const auto f = PageSealer::sealFile(plain, kPiece);
    const SealEnvelope e = envelopeOf(f);
    // One full stored piece is 1000 plaintext bytes + 17 = 1017 bytes.
    const int64_t full = kPiece + 17;

    QByteArray flipped = f.encrypted;
    // Offset full + 5 falls inside the second piece.
    flipped[full + 5] = char(flipped[full + 5] ^ 0x20);
    QByteArray flippedTag = f.encrypted;
    flippedTag[flippedTag.size() - 1] = char(flippedTag[flippedTag.size() - 1] ^ 1);
    // 3 × 1000 + 10 bytes seal into four pieces. Keeping 3 × full bytes drops only the short final
    // piece of 10 + 17 bytes.
    const QByteArray lastRemoved = f.encrypted.left(3 * full);
    // Pieces in another order.
    const QByteArray swapped =
        f.encrypted.mid(full, full) + f.encrypted.left(full) + f.encrypted.mid(2 * full);
    // A whole piece after the final one: a stream sealed of the same file with one more piece,
    // cut after its final piece is impossible to forge, so the file is padded with a piece of
    // another stream.
    const auto other = PageSealer::sealFile(content(10), kPiece);
    const QByteArray afterFinal = f.encrypted + other.encrypted;

    SealEnvelope wrongKey = e;
    // This envelope is unchanged except for the key, which is taken from a sealing of other
    // content.
    wrongKey.key = PageSealer::sealFile("x", kPiece).key;
    // The same plaintext is sealed again, and this second envelope must not open the first
    // sealing's bytes.
    SealEnvelope anotherFiles = envelopeOf(PageSealer::sealFile(plain, kPiece));
    SealEnvelope wrongSize = e;
    // The envelope claims one byte less than the sealed plaintext holds.
    wrongSize.size = e.size - 1;
    SealEnvelope wrongPiece = e;
    // The envelope claims half the piece size the bytes were sealed with.
    wrongPiece.piece = kPiece / 2;

    const struct {
        const char* what;
        QByteArray bytes;
        SealEnvelope envelope;
    } cases[] = {
        {"a flipped byte in a piece", flipped, e},
        {"a flipped byte in the last tag", flippedTag, e},
        {"the last piece removed", lastRemoved, e},
        {"pieces swapped", swapped, e},
        {"a piece after the final one", afterFinal, e},
        {"the file cut by one byte", f.encrypted.chopped(1), e},
        {"the envelope of another file", f.encrypted, anotherFiles},
        {"a wrong key", f.encrypted, wrongKey},
        {"a size the file does not have", f.encrypted, wrongSize},
        {"a piece size the file does not have", f.encrypted, wrongPiece},
        {"an empty download", QByteArray(), e},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // decrypt() also checks that a failure leaves no target and no stray file.
        const OptionalError error = decrypt(c.bytes, c.envelope);
        ASSERT_TRUE(error);
        // Each case must fail in the seal error domain and carry a non-empty description.
        EXPECT_EQ(error->domain, SealKeyPair::kErrorDomain);
        EXPECT_FALSE(error->description.isEmpty());
    }
}

// The thumbnail is sealed under the file's key but with its own header. decryptThumbnail answers
// an OptionalError, so ASSERT_FALSE here means success.
TEST_F(SealedFileTest, ThumbnailIsItsOwnStreamUnderTheFilesKey) {
    const auto f = PageSealer::sealFile(content(2500), kPiece, QByteArray("thumbnail jpeg"));
    const SealEnvelope e = envelopeOf(f);
    writeAll(source, f.thumbEncrypted);
    ASSERT_FALSE(SealedFileDecryptor::decryptThumbnail(source, target, e));
    EXPECT_EQ(readAll(target), QByteArray("thumbnail jpeg"));
    QFile::remove(target);
    // The file's own header does not open it, nor does a thumbnail with a flipped byte.
    SealEnvelope header = e;
    header.thumbHeader = e.header;
    // With the file's header in place of the thumbnail header, an error is expected.
    EXPECT_TRUE(SealedFileDecryptor::decryptThumbnail(source, target, header));
    QByteArray flipped = f.thumbEncrypted;
    flipped[3] = char(flipped[3] ^ 4);
    writeAll(source, flipped);
    EXPECT_TRUE(SealedFileDecryptor::decryptThumbnail(source, target, e));
    EXPECT_FALSE(QFileInfo::exists(target));
}

// open decrypts an envelope sealed to this key pair and parses it, including a non-ASCII name. The
// parse cases below then probe the plain JSON form, in which the piece size is the member "chunk".
TEST(SealEnvelopeTest, OnlyAWellFormedEnvelopeSealedToThisDeviceIsRead) {
    const SealKeyPair pair = SealKeyPair::generate();
    const auto f = PageSealer::sealFile("abc", 100, QByteArray("t"));
    Error error;
    const auto e = SealEnvelope::open(
        PageSealer::sealEnvelope(
            PageSealer::envelopeJson(f, QStringLiteral("名字.txt"), QStringLiteral("text/plain")),
            pair.publicKey())
            .toStdString(),
        pair, &error);
    ASSERT_TRUE(e) << error.description.toStdString();
    EXPECT_EQ(e->key, f.key);
    EXPECT_EQ(e->header, f.header);
    EXPECT_EQ(e->thumbHeader, f.thumbHeader);
    EXPECT_EQ(e->piece, 100);
    EXPECT_EQ(e->size, 3);
    EXPECT_EQ(e->name, QStringLiteral("名字.txt"));
    EXPECT_EQ(e->type, QStringLiteral("text/plain"));

    // Sealed to another device.
    EXPECT_FALSE(SealEnvelope::open(
        PageSealer::sealEnvelope(PageSealer::envelopeJson(f, "a", "b"), SealKeyPair::generate().publicKey())
            .toStdString(),
        pair, &error));
    // These are the key and header encodings used to build a minimal valid envelope by hand.
    const QByteArray key = SealBase64::encode(f.key), header = SealBase64::encode(f.header);
    const auto json = [&](const QByteArray& members) { return QByteArray("{") + members + "}"; };
    const QByteArray base =
        "\"v\":1,\"key\":\"" + key + "\",\"header\":\"" + header + "\",\"name\":\"n\",\"type\":\"t\"";
    ASSERT_TRUE(SealEnvelope::parse(json(base + ",\"chunk\":5,\"size\":3").toStdString(), &error));
    // Each bad variant changes one thing in the accepted envelope. The changes are: a chunk that
    // is zero, negative, fractional, a string or very large; a negative or missing size; a
    // thumbheader holding the key's encoding; version 2; the key swapped for the header's
    // encoding; a missing name; a non-object; and cut-off JSON.
    for (const QByteArray& bad : {
             json(base + ",\"chunk\":0,\"size\":3"),
             json(base + ",\"chunk\":-5,\"size\":3"),
             json(base + ",\"chunk\":5.5,\"size\":3"),
             json(base + ",\"chunk\":\"5\",\"size\":3"),
             json(base + ",\"chunk\":99999999999,\"size\":3"),
             json(base + ",\"chunk\":5,\"size\":-1"),
             json(base + ",\"chunk\":5"),
             json(base + ",\"chunk\":5,\"size\":3,\"thumbheader\":\"" + key + "\""),
             json(QByteArray(base).replace("\"v\":1", "\"v\":2") + ",\"chunk\":5,\"size\":3"),
             json(QByteArray(base).replace(key, header) + ",\"chunk\":5,\"size\":3"),
             json(QByteArray(base).replace(",\"name\":\"n\"", "") + ",\"chunk\":5,\"size\":3"),
             QByteArray("[1]"),
             QByteArray("{\"v\":1"),
         }) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(SealEnvelope::parse(bad.toStdString(), &error));
    }
}

}  // namespace

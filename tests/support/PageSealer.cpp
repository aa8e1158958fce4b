/*
 * Builds test inputs with libsodium the way the page does: texts and envelopes are sealed boxes to
 * a public key, base64-encoded by SealBase64, and files are secret-stream ciphertext under a
 * freshly generated key. sealFile returns the key, the stream headers and the ciphertext;
 * envelopeJson writes the key and headers into the JSON that sealEnvelope then seals.
 */
#include "support/PageSealer.h"

#include <sodium.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "lib/seal/SealBase64.h"
#include "lib/seal/SealKeyPair.h"

namespace {

QByteArray push(crypto_secretstream_xchacha20poly1305_state* state, const QByteArray& piece,
                unsigned char tag) {
    // Room for the piece plus its authentication overhead; trimmed to the length the push reports.
    QByteArray out(piece.size() + crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
    unsigned long long length = 0;
    crypto_secretstream_xchacha20poly1305_push(state, reinterpret_cast<unsigned char*>(out.data()), &length,
                                               reinterpret_cast<const unsigned char*>(piece.constData()),
                                               static_cast<unsigned long long>(piece.size()), nullptr, 0,
                                               tag);
    out.resize(static_cast<qsizetype>(length));
    return out;
}

QByteArray initPush(crypto_secretstream_xchacha20poly1305_state* state, const QByteArray& key) {
    QByteArray header(crypto_secretstream_xchacha20poly1305_HEADERBYTES, '\0');
    crypto_secretstream_xchacha20poly1305_init_push(state, reinterpret_cast<unsigned char*>(header.data()),
                                                    reinterpret_cast<const unsigned char*>(key.constData()));
    return header;
}

}  // namespace

QByteArray PageSealer::sealText(const QByteArray& utf8, const QByteArray& publicKey) {
    return SealBase64::encode(SealKeyPair::seal(utf8, publicKey));
}

PageSealer::SealedFile PageSealer::sealFile(const QByteArray& plain, int64_t piece,
                                            const QByteArray& thumbnail) {
    SealKeyPair::initLibrary();
    SealedFile f;
    f.piece = piece;
    f.size = plain.size();
    f.key = QByteArray(crypto_secretstream_xchacha20poly1305_KEYBYTES, '\0');
    crypto_secretstream_xchacha20poly1305_keygen(reinterpret_cast<unsigned char*>(f.key.data()));
    crypto_secretstream_xchacha20poly1305_state state;
    f.header = initPush(&state, f.key);
    qsizetype at = 0;
    // A do-while, so an empty file still yields one empty final piece. With 10 bytes and piece 4,
    // the pieces are 4, 4 and 2 bytes tagged MESSAGE, MESSAGE, FINAL, and encrypted is 10 bytes
    // plus three times the overhead.
    do {
        const QByteArray part = plain.mid(at, static_cast<qsizetype>(piece));
        at += part.size();
        const bool last = at >= plain.size();
        f.encrypted += push(&state, part,
                            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                 : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    } while (at < plain.size());
    // A null thumbnail means none, but a non-null empty one is still sealed, so its header then
    // appears in the envelope; it is a separate stream with its own header under the same key.
    if (!thumbnail.isNull()) {
        crypto_secretstream_xchacha20poly1305_state thumbState;
        f.thumbHeader = initPush(&thumbState, f.key);
        f.thumbEncrypted = push(&thumbState, thumbnail, crypto_secretstream_xchacha20poly1305_TAG_FINAL);
    }
    return f;
}

QByteArray PageSealer::envelopeJson(const SealedFile& file, const QString& name, const QString& type,
                                    const QByteArray& extra) {
    QJsonObject o;
    o[QStringLiteral("v")] = 1;
    o[QStringLiteral("key")] = QString::fromLatin1(SealBase64::encode(file.key));
    o[QStringLiteral("header")] = QString::fromLatin1(SealBase64::encode(file.header));
    o[QStringLiteral("chunk")] = static_cast<qint64>(file.piece);
    o[QStringLiteral("name")] = name;
    o[QStringLiteral("type")] = type;
    o[QStringLiteral("size")] = static_cast<qint64>(file.size);
    // Only headers and the key go into the envelope; neither ciphertext does.
    if (!file.thumbHeader.isEmpty())
        o[QStringLiteral("thumbheader")] = QString::fromLatin1(SealBase64::encode(file.thumbHeader));
    QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // extra is spliced in before the closing brace after a comma, so it must be bare member text:
    // "note":1 turns {…} into {…,"note":1}.
    if (!extra.isEmpty()) json.insert(json.size() - 1, "," + extra);
    return json;
}

QByteArray PageSealer::sealEnvelope(const QByteArray& json, const QByteArray& publicKey) {
    return SealBase64::encode(SealKeyPair::seal(json, publicKey));
}

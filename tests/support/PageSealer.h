#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// Seals the way the send page does, with libsodium directly, so that tests can hand the service
// and the client exactly what a browser would: texts sealed to the device's public key, files cut
// into pieces of a secret stream under a fresh key, the envelope sealed to the device.
class PageSealer {
public:
    struct SealedFile {
        QByteArray key;          // the file's stream key
        QByteArray header;       // its stream's header
        QByteArray encrypted;    // what the page uploads
        QByteArray thumbHeader;  // empty without a thumbnail
        QByteArray thumbEncrypted;
        int64_t piece = 0;
        int64_t size = 0;
    };

    // base64 of crypto_box_seal(text, publicKey).
    static QByteArray sealText(const QByteArray& utf8, const QByteArray& publicKey);
    // Pieces of `piece` bytes, TAG_MESSAGE each and TAG_FINAL on the last; an empty file is one
    // empty final piece. With a thumbnail, it is one final piece of a second stream under the key.
    static SealedFile sealFile(const QByteArray& plain, int64_t piece, const QByteArray& thumbnail = {});
    // The envelope's JSON of `file` under that name and type; `extra` is appended inside the object.
    static QByteArray envelopeJson(const SealedFile& file, const QString& name, const QString& type,
                                   const QByteArray& extra = {});
    // base64 of the envelope sealed to `publicKey`.
    static QByteArray sealEnvelope(const QByteArray& json, const QByteArray& publicKey);
};

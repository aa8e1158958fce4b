#pragma once

#include <QString>

#include "lib/core/Error.h"

struct SealEnvelope;

// Turns a downloaded encrypted file back into the sender's file, piece by piece
// (crypto_secretstream_xchacha20poly1305 under the envelope's key and header). The target is
// written whole or not at all: a piece that does not open, a missing final piece, anything after
// it, or a plain size other than the envelope's is a failure with its reason, and no file.
class SealedFileDecryptor {
public:
    static constexpr int kTagBytes = 17;
    // The page makes thumbnails of a few hundred kilobytes; anything far larger is not one.
    static constexpr int64_t kMaxThumbnailBytes = 16 * 1024 * 1024;

    static OptionalError decryptFile(const QString& source, const QString& target,
                                     const SealEnvelope& envelope);
    // The thumbnail is a stream of its own under the file's key with the envelope's thumbnail
    // header, one final piece.
    static OptionalError decryptThumbnail(const QString& source, const QString& target,
                                          const SealEnvelope& envelope);

private:
    static OptionalError run(const QString& source, const QString& target, const QByteArray& key,
                             const QByteArray& header, int64_t piece, int64_t plainSize);
};

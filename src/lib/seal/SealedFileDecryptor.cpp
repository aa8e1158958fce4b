/*
 * Opens the encrypted downloads that a SealEnvelope describes. decryptFile and decryptThumbnail
 * only choose the header, piece size and plain size; run does the work. run checks the envelope's
 * values, then checks the encrypted length against the plain size before opening anything, then
 * pulls one piece at a time from the secret stream into a QSaveFile. Any failure inside the loop
 * cancels the save file and wipes the stream state, so the target appears only after every piece
 * has opened.
 */
#include "SealedFileDecryptor.h"

#include <sodium.h>

#include <QFile>
#include <QSaveFile>
#include <vector>

#include "SealEnvelope.h"
#include "SealKeyPair.h"

namespace {

Error failure(int code, const QString& why) {
    return Error{SealKeyPair::kErrorDomain, code, why};
}

// Codes of the reasons, so callers and tests tell them apart without reading texts.
enum Reason {
    kUnreadable = 10,
    kWrongSize = 11,
    kBadPiece = 12,
    kNoFinal = 13,
    kAfterFinal = 14,
    kUnwritable = 15
};

}  // namespace

OptionalError SealedFileDecryptor::decryptFile(const QString& source, const QString& target,
                                               const SealEnvelope& e) {
    return run(source, target, e.key, e.header, e.piece, e.size);
}

OptionalError SealedFileDecryptor::decryptThumbnail(const QString& source, const QString& target,
                                                    const SealEnvelope& e) {
    if (e.thumbHeader.isEmpty())
        return failure(kBadPiece, QStringLiteral("the envelope has no thumbnail header"));
    // A thumbnail is one piece, so its plain size is the stored size less one tag. Example: 17
    // stored bytes give a plain size of 0, and the piece size is raised to 1 so that run's
    // positive-piece check still passes.
    const qint64 stored = QFile(source).size();
    if (stored < kTagBytes || stored > kMaxThumbnailBytes)
        return failure(kWrongSize, QStringLiteral("the encrypted thumbnail has %1 bytes").arg(stored));
    // One piece: its size is the whole file's.
    return run(source, target, e.key, e.thumbHeader, std::max<int64_t>(stored - kTagBytes, 1),
               stored - kTagBytes);
}

OptionalError SealedFileDecryptor::run(const QString& source, const QString& target, const QByteArray& key,
                                       const QByteArray& header, int64_t piece, int64_t plainSize) {
    SealKeyPair::initLibrary();
    static_assert(kTagBytes == crypto_secretstream_xchacha20poly1305_ABYTES);
    // The key and header must have libsodium's exact sizes. The piece bound keeps a damaged
    // envelope from sizing the two buffers below.
    if (key.size() != crypto_secretstream_xchacha20poly1305_KEYBYTES ||
        header.size() != crypto_secretstream_xchacha20poly1305_HEADERBYTES || piece <= 0 ||
        piece > SealEnvelope::kMaxPieceBytes)
        return failure(kBadPiece, QStringLiteral("the envelope's key, header or piece size is not usable"));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failure(kUnreadable,
                       QStringLiteral("cannot read the encrypted file: %1").arg(in.errorString()));
    // Known before a byte is opened: a file of another length is cut or padded.
    const int64_t pieces = plainSize == 0 ? 1 : (plainSize + piece - 1) / piece;
    if (in.size() != plainSize + kTagBytes * pieces)
        return failure(kWrongSize,
                       QStringLiteral("the encrypted file has %1 bytes where its envelope announces %2")
                           .arg(in.size())
                           .arg(plainSize + kTagBytes * pieces));

    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(
            &state, reinterpret_cast<const unsigned char*>(header.constData()),
            reinterpret_cast<const unsigned char*>(key.constData())) != 0)
        return failure(kBadPiece, QStringLiteral("the file's stream header is not valid"));

    // QSaveFile writes beside the target and replaces it only on commit, which keeps a failed run
    // from leaving a file behind.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return failure(kUnwritable, QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    const auto fail = [&](int code, const QString& why) {
        out.cancelWriting();
        sodium_memzero(&state, sizeof state);
        return failure(code, why);
    };
    std::vector<unsigned char> cipher(static_cast<size_t>(piece + kTagBytes));
    std::vector<unsigned char> plain(static_cast<size_t>(piece));
    int64_t written = 0;
    for (int64_t index = 0;; ++index) {
        const qint64 got =
            in.read(reinterpret_cast<char*>(cipher.data()), static_cast<qint64>(cipher.size()));
        if (got < 0)
            return fail(kUnreadable,
                        QStringLiteral("cannot read the encrypted file: %1").arg(in.errorString()));
        // Reaching the end of input before a TAG_FINAL piece means the stream was cut short.
        if (got == 0)
            return fail(kNoFinal, QStringLiteral("the encrypted file ends without its final piece"));
        unsigned long long length = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&state, plain.data(), &length, &tag, cipher.data(),
                                                       static_cast<unsigned long long>(got), nullptr, 0) != 0)
            return fail(kBadPiece,
                        QStringLiteral("piece %1 of the encrypted file does not open").arg(index + 1));
        if (out.write(reinterpret_cast<const char*>(plain.data()), static_cast<qint64>(length)) !=
            static_cast<qint64>(length))
            return fail(kUnwritable, QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        written += static_cast<int64_t>(length);
        // The final tag must coincide with the end of the input; otherwise any bytes after it
        // would be silently ignored.
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
            if (!in.atEnd())
                return fail(kAfterFinal, QStringLiteral("the encrypted file goes on after its final piece"));
            break;
        }
        // Only message tags may come before the final one; any other tag is refused.
        if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
            return fail(kBadPiece,
                        QStringLiteral("piece %1 of the encrypted file has an unknown tag").arg(index + 1));
    }
    // The stream state and the last plain piece are wiped before the size check, on the success
    // path too.
    sodium_memzero(&state, sizeof state);
    sodium_memzero(plain.data(), plain.size());
    // Every piece can open and still add up to a size other than the envelope's; such a file is
    // never committed.
    if (written != plainSize)
        return fail(kWrongSize, QStringLiteral("the file opened to %1 bytes where its envelope announces %2")
                                    .arg(written)
                                    .arg(plainSize));
    if (!out.commit())
        return failure(kUnwritable, QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    return std::nullopt;
}

#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/core/Error.h"

class SealKeyPair;

// What opens a sealed file: sealed by the page to the device (crypto_box_seal), it holds the
// file's secret-stream key, the stream's header, the size of every piece but the last, the file's
// name, type and plain size, and for a picture the header of its thumbnail's stream.
//   {"v":1,"key":B64(32),"header":B64(24),"chunk":P,"name":NAME,"type":MIME,"size":SIZE[,"thumbheader":B64(24)]}
struct SealEnvelope {
    static constexpr int kKeyBytes = 32;
    static constexpr int kHeaderBytes = 24;
    // A piece is one chunk of the page's upload; no page uploads chunks anywhere near this.
    static constexpr int64_t kMaxPieceBytes = 64 * 1024 * 1024;
    // The base64 form of a sealed envelope is at most this long (the service refuses longer ones).
    static constexpr int kMaxBase64Chars = 4096;

    QByteArray key;
    QByteArray header;
    int64_t piece = 0;
    QString name;
    QString type;
    int64_t size = 0;
    QByteArray thumbHeader;  // empty: no thumbnail

    // The envelope's JSON as it came out of its seal; nothing with the reason for anything else.
    static std::optional<SealEnvelope> parse(std::string_view json, Error* error);
    // Opens the base64 `sealed` form with the device's pair and reads it.
    static std::optional<SealEnvelope> open(std::string_view sealedBase64, const SealKeyPair& pair,
                                            Error* error);

    // The size of the encrypted file this envelope describes: every piece carries its tag, and an
    // empty file is one empty piece.
    int64_t encryptedSize() const;
};

/*
 * Turns base64 sealed text into a SealEnvelope. open refuses text longer than kMaxBase64Chars,
 * decodes and unseals the rest with the device key pair, and passes the JSON to parse. parse
 * requires version 1, then fixed-length base64 key and header, a piece size and a file size, name
 * and type, and an optional thumbnail header. Each failure writes an error in SealKeyPair's domain
 * with code 2 to *error and returns no value. encryptedSize derives the sealed length from size
 * and piece.
 */
#include "SealEnvelope.h"

#include "SealBase64.h"
#include "SealKeyPair.h"
#include "lib/json/JsonReader.h"

namespace {

// Bytes that encryptedSize adds for each piece.
constexpr int kTagBytes = 17;

Error envelopeError(const QString& why) {
    return Error{SealKeyPair::kErrorDomain, 2, why};
}

std::optional<QByteArray> bytesOf(const JsonValue& v, int length) {
    if (!v.isString()) return std::nullopt;
    // length is also the decode bound, so longer text is refused. The size check then refuses
    // anything shorter.
    auto decoded = SealBase64::decode(v.stringView(), static_cast<size_t>(length));
    if (!decoded || decoded->size() != length) return std::nullopt;
    return decoded;
}

}  // namespace

std::optional<SealEnvelope> SealEnvelope::parse(std::string_view json, Error* error) {
    JsonReader reader;
    const JsonValue v = reader.objectWithData(json);
    if (!v.isObject()) {
        *error = envelopeError(QStringLiteral("the file's envelope is not a JSON object"));
        return std::nullopt;
    }
    // The version must be read as the unsigned integer 1. Any other type or value is refused.
    if (v["v"].type() != JsonValue::Type::Unsigned || v["v"].unsignedValue() != 1) {
        *error = envelopeError(QStringLiteral("the file's envelope has an unknown version"));
        return std::nullopt;
    }
    SealEnvelope e;
    const auto key = bytesOf(v["key"], kKeyBytes);
    const auto header = bytesOf(v["header"], kHeaderBytes);
    if (!key || !header) {
        *error = envelopeError(QStringLiteral("the file's envelope has no valid key or header"));
        return std::nullopt;
    }
    e.key = *key;
    e.header = *header;
    const JsonValue piece = v["chunk"], size = v["size"];
    // piece must be at least 1 because encryptedSize divides by it. The upper bounds keep both
    // values within int64 for the casts below.
    if (piece.type() != JsonValue::Type::Unsigned || piece.unsignedValue() == 0 ||
        piece.unsignedValue() > static_cast<uint64_t>(kMaxPieceBytes) ||
        size.type() != JsonValue::Type::Unsigned ||
        size.unsignedValue() > static_cast<uint64_t>(INT64_MAX / 2)) {
        *error = envelopeError(QStringLiteral("the file's envelope has no valid piece size or file size"));
        return std::nullopt;
    }
    e.piece = static_cast<int64_t>(piece.unsignedValue());
    e.size = static_cast<int64_t>(size.unsignedValue());
    if (!v["name"].isString() || !v["type"].isString()) {
        *error = envelopeError(QStringLiteral("the file's envelope has no name or type"));
        return std::nullopt;
    }
    e.name = v["name"].string();
    e.type = v["type"].string();
    // thumbheader is optional and is validated only when the key is present.
    if (v.contains("thumbheader")) {
        const auto thumb = bytesOf(v["thumbheader"], kHeaderBytes);
        if (!thumb) {
            *error = envelopeError(QStringLiteral("the file's envelope has an invalid thumbnail header"));
            return std::nullopt;
        }
        e.thumbHeader = *thumb;
    }
    return e;
}

std::optional<SealEnvelope> SealEnvelope::open(std::string_view sealedBase64, const SealKeyPair& pair,
                                               Error* error) {
    // Oversized text is refused before any buffer is decoded for it.
    const auto sealed = sealedBase64.size() <= static_cast<size_t>(kMaxBase64Chars)
                            ? SealBase64::decode(sealedBase64)
                            : std::nullopt;
    if (!sealed) {
        *error = envelopeError(QStringLiteral("the file's envelope is not valid base64"));
        return std::nullopt;
    }
    const auto json = pair.open(*sealed);
    if (!json) {
        *error = envelopeError(QStringLiteral("the file's envelope does not open with this device's key"));
        return std::nullopt;
    }
    // parse reports its own failures through error.
    return parse(std::string_view(json->constData(), static_cast<size_t>(json->size())), error);
}

int64_t SealEnvelope::encryptedSize() const {
    // An empty file still counts as one piece. For example, size 10 with piece 4 gives 3 pieces
    // and 10 + 17 × 3 = 61 bytes.
    const int64_t pieces = size == 0 ? 1 : (size + piece - 1) / piece;
    return size + kTagBytes * pieces;
}

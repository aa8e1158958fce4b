#include "SealBase64.h"

#include <sodium.h>

#include "SealKeyPair.h"

QByteArray SealBase64::encode(QByteArrayView bytes) {
    SealKeyPair::initLibrary();
    const size_t length =
        sodium_base64_ENCODED_LEN(static_cast<size_t>(bytes.size()), sodium_base64_VARIANT_ORIGINAL);
    QByteArray out(static_cast<qsizetype>(length), '\0');
    sodium_bin2base64(out.data(), length, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<size_t>(bytes.size()), sodium_base64_VARIANT_ORIGINAL);
    out.chop(1);  // the terminating zero the library writes
    return out;
}

std::optional<QByteArray> SealBase64::decode(std::string_view text, size_t maxBytes) {
    SealKeyPair::initLibrary();
    // Four characters carry three bytes; anything longer than the bound allows is refused before
    // a buffer is made for it.
    if (text.size() % 4 != 0 || text.size() / 4 * 3 > maxBytes + 2) return std::nullopt;
    // Only the alphabet: libsodium 1.0.18 reads bytes above 0x7F as if they were letters of it
    // (fuzzing found "\x94..." decoding to bytes), so they never reach it.
    for (char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/' || c == '=';
        if (!letter) return std::nullopt;
    }
    QByteArray out(static_cast<qsizetype>(text.size() / 4 * 3), '\0');
    size_t length = 0;
    const char* end = nullptr;
    // The whole text must be base64 and its padding: the decoder stops at the first character
    // that is not, and that must be the end.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), static_cast<size_t>(out.size()), text.data(),
                          text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    if (length > maxBytes) return std::nullopt;
    out.resize(static_cast<qsizetype>(length));
    return out;
}

size_t SealBase64::encodedLength(size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

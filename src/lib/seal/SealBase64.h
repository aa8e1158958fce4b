#pragma once

#include <QByteArray>
#include <optional>
#include <string_view>

// Standard base64 with padding, the one form sealed data travels in between the page, the service
// and the device. Decoding is strict (libsodium's decoder, no whitespace, no trailing bits): a
// text that is not exactly that is refused, never read leniently.
class SealBase64 {
public:
    static QByteArray encode(QByteArrayView bytes);
    // Nothing unless `text` is valid base64 of at most `maxBytes` bytes.
    static std::optional<QByteArray> decode(std::string_view text, size_t maxBytes = 64 * 1024 * 1024);
    // The length of the base64 form of `bytes` bytes.
    static size_t encodedLength(size_t bytes);
};

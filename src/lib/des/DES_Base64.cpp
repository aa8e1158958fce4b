#include "lib/des/DES_Base64.h"

#include "lib/core/Check.h"

#include <nettle/cbc.h>
#include <nettle/des.h>

#include <array>
#include <cstring>

namespace {
constexpr size_t kBlock = DES_BLOCK_SIZE;

// Adapters with the exact signature Nettle's CBC driver calls, so no function-pointer cast is needed.
void encryptBlocks(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
    des_encrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}
void decryptBlocks(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
    des_decrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}

// Sets up the cipher from the key's bytes; the same bytes are the initialisation vector.
bool setUp(QByteArrayView key, des_ctx& ctx, std::array<uint8_t, kBlock>& iv) {
    if (key.size() != static_cast<qsizetype>(DES_KEY_SIZE)) return false;
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    // A weak key would make the envelope readable by anyone; refuse it rather than use it.
    if (!des_set_key(&ctx, k)) return false;
    std::memcpy(iv.data(), k, kBlock);
    return true;
}
}  // namespace

std::optional<QByteArray> DES_Base64::DES(const QString& plainText, int operation, const QString& key) {
    // Text is only ever enciphered; deciphering wants the raw body bytes.
    PARCELO_CHECK(operation != kDecrypt, "[plainText isKindOfClass:[NSData class]]");
    if (operation != kEncrypt) return std::nullopt;
    return encipher(plainText.toUtf8(), key.toUtf8());
}

std::optional<QByteArray> DES_Base64::DES(const QByteArray& cipherText, int operation, const QString& key) {
    // A byte buffer is only ever deciphered; enciphering takes text.
    PARCELO_CHECK(operation != kEncrypt, "[plainText isKindOfClass:[NSString class]]");
    if (operation != kDecrypt) return std::nullopt;
    return decipher(cipherText, key.toUtf8());
}

std::optional<QByteArray> DES_Base64::encipher(QByteArrayView plainBytes, QByteArrayView key) {
    des_ctx ctx;
    std::array<uint8_t, kBlock> iv;
    if (!setUp(key, ctx, iv)) return std::nullopt;

    // PKCS#7: always 1 to 8 bytes of padding, a whole block when the input is already aligned.
    const size_t inLength = static_cast<size_t>(plainBytes.size());
    const size_t pad = kBlock - inLength % kBlock;
    QByteArray buffer(static_cast<qsizetype>(inLength + pad), Qt::Uninitialized);
    auto* out = reinterpret_cast<uint8_t*>(buffer.data());
    if (inLength) std::memcpy(out, plainBytes.data(), inLength);
    std::memset(out + inLength, static_cast<int>(pad), pad);
    cbc_encrypt(&ctx, encryptBlocks, kBlock, iv.data(), inLength + pad, out, out);
    return buffer;
}

std::optional<QByteArray> DES_Base64::decipher(QByteArrayView cipherBytes, QByteArrayView key) {
    const size_t inLength = static_cast<size_t>(cipherBytes.size());
    if (inLength == 0 || inLength % kBlock != 0) return std::nullopt;
    des_ctx ctx;
    std::array<uint8_t, kBlock> iv;
    if (!setUp(key, ctx, iv)) return std::nullopt;

    QByteArray buffer(static_cast<qsizetype>(inLength), Qt::Uninitialized);
    auto* out = reinterpret_cast<uint8_t*>(buffer.data());
    cbc_decrypt(&ctx, decryptBlocks, kBlock, iv.data(), inLength, out,
                reinterpret_cast<const uint8_t*>(cipherBytes.data()));

    // Every padding byte must carry the padding length; anything else is a wrong key or a
    // damaged body, and guessing would hand garbage to the JSON reader.
    const unsigned pad = out[inLength - 1];
    if (pad == 0 || pad > kBlock) return std::nullopt;
    unsigned mismatch = 0;
    for (size_t i = inLength - pad; i < inLength; ++i) mismatch |= out[i] ^ pad;
    if (mismatch) return std::nullopt;
    buffer.truncate(static_cast<qsizetype>(inLength - pad));
    return buffer;
}

QByteArray DES_Base64::base64Encode(QByteArrayView bytes) {
    return bytes.toByteArray().toBase64();
}

std::optional<QByteArray> DES_Base64::base64Decode(QByteArrayView text) {
    auto result = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return std::move(result.decoded);
}

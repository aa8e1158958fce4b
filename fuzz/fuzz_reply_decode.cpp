// Reply decoding on arbitrary bytes: decipher, UTF-8 check, line-feed removal, JSON, reply code.
// Raw input rarely survives the padding check, so each input is also enciphered with the real
// envelope key and decoded again, which hands the bytes to the JSON stage as a reply would.
#include "lib/des/DES_Base64.h"
#include "protocol/RequestGenerator.h"
#include "protocol/Tools.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

// Walks a value the way the operations read replies, so every accessor runs on fuzzed trees.
void touch(const JsonValue& value, int depth) {
    if (depth > 40) return;
    (void)value.toInt32();
    (void)value.toText();
    if (value.isArray())
        for (size_t i = 0; i < value.size() && i < 64; ++i) touch(value.at(i), depth + 1);
    if (value.isObject())
        for (size_t i = 0; i < value.size() && i < 64; ++i) {
            (void)value.keyAt(i);
            touch(value.valueAt(i), depth + 1);
        }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // 1. The bytes as a reply body straight off the wire.
    const auto raw = RequestGenerator::decodeReply(bytes);
    require(raw.object.isObject() || raw.code == RequestGenerator::kUnreadableReplyCode);
    touch(raw.object, 0);

    // 2. The bytes as the plain text of a reply: the cipher must round-trip them exactly, and the
    //    decoded reply must agree with parsing the plain text directly.
    const auto enciphered = DES_Base64::encipher(bytes, RequestGenerator::kEnvelopeKey);
    require(enciphered && enciphered->size() % 8 == 0 && enciphered->size() > bytes.size());
    require(DES_Base64::decipher(*enciphered, RequestGenerator::kEnvelopeKey) == bytes);
    const auto reply = RequestGenerator::decodeReply(*enciphered);
    const JsonValue direct = RequestGenerator::genJsonObjectWithData(bytes);
    require(reply.code == RequestGenerator::getErrorCodeFromResponseInJson(direct));
    touch(reply.object, 0);
    touch(reply.data(), 0);

    // 3. The bytes as a request value: escaping keeps only unreserved characters and percent
    //    triplets, and unescaping gives back the UTF-8 bytes.
    if (QByteArrayView(bytes).isValidUtf8()) {
        const QString text = QString::fromUtf8(bytes);
        const QByteArray escaped = Tools::filterCharacterForUrlParam(text).toLatin1();
        for (char c : escaped) {
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
            require(plain);
        }
        require(QByteArray::fromPercentEncoding(escaped) == text.toUtf8());
        require(RequestGenerator::decryptField(RequestGenerator::genEncryptedField(text)) == text);
    }
    return 0;
}

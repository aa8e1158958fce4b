#pragma once

#include "lib/json/JsonValue.h"
#include "protocol/ParameterSet.h"

#include <QByteArray>
#include <QString>
#include <QStringConverter>

#include <optional>

// Builds the signed URL of a service request and turns an enciphered reply body into its JSON
// object and reply code. Stateless; callable on any thread.
class RequestGenerator {
public:
    // Appended to the signing text, never sent.
    static constexpr const char kSigningKey[] = "7c1e09ab44d2f8e6a53b0d9c2e71f4a8";
    // Key and initialisation vector of the envelope cipher.
    static constexpr const char kEnvelopeKey[] = "Pv3!mRx8";
    // The client's own reply code for a body that cannot be turned into a JSON object.
    static constexpr int kUnreadableReplyCode = -1000;

    // "<base>?<signed query>", signed with kSigningKey.
    static QString genSignedUrl(const QString& baseUrl, const ParameterSet& params);
    // The members a phone sends with a call of `method` besides the method's own: who calls (devid,
    // version, _token, devtype), the service's clock as the phone knows it (_t, seconds) and a fresh
    // rtick. For the programs that play phones (the simulator, the benchmarks); the client keeps its
    // own set, built from its profile and its clock.
    static ParameterSet genPhoneParams(const QString& devid, const QString& method, qint64 serviceTime,
                                       const QString& version = QStringLiteral("1.0.0"));
    // The query string of `params`, names in ascending character-code order, each "name=escaped&",
    // followed by "_sign=<md5>" where the digest covers every name immediately followed by its
    // unchanged value, then `secretKey`.
    static QString genSignedStringForDovi(const ParameterSet& params, const QString& secretKey);

    // Decodes `data` with `encoding` (all callers use UTF-8), removes every line feed and parses
    // the text as JSON. Nothing (an invalid JsonValue) for no bytes, undecodable bytes or a parse
    // error. The top level may be an object or an array; getErrorCodeFromResponseInJson refuses
    // anything but an object.
    static JsonValue genJsonObjectWithData(const std::optional<QByteArray>& data,
                                           QStringConverter::Encoding encoding = QStringConverter::Utf8);
    // The same for a text that is already decoded.
    static JsonValue genJsonObjectWithString(const QString& text);
    // The reply code of a decoded reply: kUnreadableReplyCode for nothing or for a top level that
    // is not an object; otherwise the member "errno" as a signed 32-bit number (numeric text is
    // read as a number, values beyond the range clamp rather than wrap), 0 when the member is
    // absent or null, 1 for true, and kUnreadableReplyCode when it is an array or an object.
    static int getErrorCodeFromResponseInJson(const JsonValue& json);

    // A whole reply body deciphered, parsed and read: `object` is valid only when the body held a
    // JSON object; `code` is its reply code (kUnreadableReplyCode when the body was unreadable).
    struct Reply {
        int code = kUnreadableReplyCode;
        JsonValue object;
        bool succeeded() const { return code == 0; }
        JsonValue data() const { return object["data"]; }
    };
    static Reply decodeReply(const QByteArray& body);
    // The same for a body already deciphered (nothing when deciphering failed).
    static Reply decodePlainReply(const std::optional<QByteArray>& plain);
    // Deciphers a reply body with the envelope key; nothing when it is not a whole enciphered text.
    static std::optional<QByteArray> openEnvelope(const QByteArray& body);

    // The field cipher of request values: the UTF-8 bytes of `text` enciphered with the envelope
    // key and Base64-encoded. The result is then signed and escaped like any other value.
    static QString genEncryptedField(const QString& text);
    // The reverse, for the receiving side: nothing when `field` is not Base64 of a valid
    // enciphered UTF-8 text.
    static std::optional<QString> decryptField(const QString& field);
};

#include "lib/des/DES_Base64.h"
#include "protocol/RequestGenerator.h"
#include "protocol/Tools.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

namespace {
const QString kSigningKey = QString::fromLatin1(RequestGenerator::kSigningKey);

QByteArray encipher(const QByteArray& plain) {
    return DES_Base64::encipher(plain, RequestGenerator::kEnvelopeKey).value();
}

std::string text(const QString& s) { return s.toStdString(); }
}  // namespace

// Expected digests below were computed outside our code with `printf '<signing text>' | md5sum`.

TEST(RequestGeneratorTest, ServerTimeRequestIsSignedAsDocumented) {
    const ParameterSet params{{"rtick", "1234567890"}, {"method", "Main.getServerTimestamp"}, {"_token", "appios"}};
    // printf '_tokenappiosmethodMain.getServerTimestamprtick12345678907c1e09ab44d2f8e6a53b0d9c2e71f4a8' | md5sum
    EXPECT_EQ(text(RequestGenerator::genSignedStringForDovi(params, kSigningKey)),
              "_token=appios&method=Main.getServerTimestamp&rtick=1234567890&_sign=cf05cc255e5669b540c738c6f4f2fc8f");
    EXPECT_EQ(text(RequestGenerator::genSignedUrl("http://127.0.0.1:8080/intf.php", params)),
              "http://127.0.0.1:8080/intf.php?_token=appios&method=Main.getServerTimestamp&rtick=1234567890"
              "&_sign=cf05cc255e5669b540c738c6f4f2fc8f");
}

TEST(RequestGeneratorTest, NamesSortByCharacterCodeAndInsertionOrderDoesNotMatter) {
    // The same members inserted in opposite orders.
    const ParameterSet forward{{"method", "5"}, {"m", "4"}, {"_token", "3"}, {"_t", "2"}, {"Zeta", "1"}};
    const ParameterSet backward{{"Zeta", "1"}, {"_t", "2"}, {"_token", "3"}, {"m", "4"}, {"method", "5"}};
    // Upper case before "_", "_" before lower case, a prefix before its extensions.
    // printf 'Zeta1_t2_token3m4method57c1e09ab44d2f8e6a53b0d9c2e71f4a8' | md5sum
    const std::string expected = "Zeta=1&_t=2&_token=3&m=4&method=5&_sign=dc45b659fe69215a02539e4922e644be";
    EXPECT_EQ(text(RequestGenerator::genSignedStringForDovi(forward, kSigningKey)), expected);
    EXPECT_EQ(text(RequestGenerator::genSignedStringForDovi(backward, kSigningKey)), expected);
}

TEST(RequestGeneratorTest, EmptyValueContributesOnlyItsName) {
    const ParameterSet params{{"b", "x"}, {"a", ""}};
    // printf 'abx7c1e09ab44d2f8e6a53b0d9c2e71f4a8' | md5sum
    EXPECT_EQ(text(RequestGenerator::genSignedStringForDovi(params, kSigningKey)), "a=&b=x&_sign=cbe471f42740cd1ce5c5dcbc04d2b102");
}

TEST(RequestGeneratorTest, ValuesAreSignedRawAndSentEscapedSoTheServiceSeesThemUnchanged) {
    const QString value = QStringLiteral("a&b=c d 发");
    const ParameterSet params{{"q", value}};
    const QString query = RequestGenerator::genSignedStringForDovi(params, kSigningKey);
    // printf 'qa&b=c d 发7c1e09ab44d2f8e6a53b0d9c2e71f4a8' | md5sum
    EXPECT_EQ(text(query), "q=a%26b%3Dc%20d%20%E5%8F%91&_sign=49c422395c4ceb7a57caf29dfd11b6ef");
    // What a server's query parser makes of it.
    const QUrlQuery parsed(query);
    EXPECT_EQ(parsed.queryItemValue("q", QUrl::FullyDecoded), value);
    EXPECT_EQ(parsed.queryItems().size(), 2);
}

TEST(ToolsTest, OnlyUnreservedCharactersStayUnescaped) {
    const std::pair<QString, const char*> cases[] = {
        {QStringLiteral("&"), "%26"},
        {QStringLiteral("="), "%3D"},
        {QStringLiteral(" "), "%20"},
        {QStringLiteral("发件人"), "%E5%8F%91%E4%BB%B6%E4%BA%BA"},
        // The 22 characters escaped on purpose, in their listed order.
        {QStringLiteral("!*'\"();@:&=+$,/?%#[]% "), "%21%2A%27%22%28%29%3B%40%3A%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%25%20"},
        // Characters that may not appear in a URL at all, and controls.
        {QStringLiteral("<>\\^`{|}\t\n\x7f"), "%3C%3E%5C%5E%60%7B%7C%7D%09%0A%7F"},
        {QStringLiteral("AZaz09-._~"), "AZaz09-._~"},
        {QString(), ""},
        // A character outside the basic plane is escaped as its four UTF-8 bytes.
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "%F0%9F%98%80"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(text(in));
        EXPECT_EQ(text(Tools::filterCharacterForUrlParam(in)), out);
    }
}

TEST(ToolsTest, MD5EncodeIsLowerCaseHexOfUtf8) {
    EXPECT_EQ(text(Tools::MD5Encode("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(text(Tools::MD5Encode("")), "d41d8cd98f00b204e9800998ecf8427e");
    // printf '发件人' | md5sum
    EXPECT_EQ(text(Tools::MD5Encode(QStringLiteral("发件人"))), "88c95248b7367a5ccf9facf383921422");
}

TEST(RequestGeneratorTest, SendPasswordFieldIsCipheredThenBase64AndEscapedInTheQuery) {
    // printf '12345678' | openssl enc -des-cbc -provider legacy -provider default
    //     -K 507633216d527838 -iv 507633216d527838 | base64
    const QString field = RequestGenerator::genEncryptedField("12345678");
    EXPECT_EQ(text(field), "FibQjQbkBKtRAmj+8DWRLA==");
    EXPECT_EQ(RequestGenerator::decryptField(field), QStringLiteral("12345678"));
    // printf 'permitcodeFibQjQbkBKtRAmj+8DWRLA==7c1e09ab44d2f8e6a53b0d9c2e71f4a8' | md5sum
    EXPECT_EQ(text(RequestGenerator::genSignedStringForDovi({{"permitcode", field}}, kSigningKey)),
              "permitcode=FibQjQbkBKtRAmj%2B8DWRLA%3D%3D&_sign=4eb25edd6b298b9875843dc251af161e");
    EXPECT_EQ(RequestGenerator::decryptField(QStringLiteral("发件人")), std::nullopt);
    EXPECT_EQ(RequestGenerator::decryptField(QStringLiteral("FibQjQbkBKtRAmj+")), std::nullopt);  // one block, bad padding
}

TEST(RequestGeneratorTest, ReplyMadeByAnIndependentCipherDecodes) {
    // printf '{"errno":0,"data":{"timestamp":1700000000}}' | openssl enc -des-cbc -provider legacy
    //     -provider default -K 507633216d527838 -iv 507633216d527838 | xxd -p
    const QByteArray body = QByteArray::fromHex(
        "4e66b4e06f1eef90077b991d6768b179f9242dc1fb5eb62204d0a7a02c65d27742aa8b50eb374ed1715e736750e7980c");
    const auto reply = RequestGenerator::decodeReply(body);
    EXPECT_EQ(reply.code, 0);
    EXPECT_TRUE(reply.succeeded());
    EXPECT_EQ(reply.data()["timestamp"].toInt64(), 1700000000);
}

TEST(RequestGeneratorTest, ReplyCodes) {
    struct Case {
        const char* name;
        QByteArray body;
        int code;
        bool object = true;  // whether the body held a JSON object
    };
    const Case cases[] = {
        {"0 bytes", QByteArray(), -1000, false},
        {"7 bytes", QByteArray("1234567"), -1000, false},
        {"12 bytes", encipher("{\"errno\":3}").left(12), -1000, false},
        {"enciphered empty text", encipher(""), -1000, false},
        {"broken JSON", encipher("{\"errno\":"), -1000, false},
        {"invalid UTF-8", encipher("{\"errno\":1,\"x\":\"\xff\"}"), -1000, false},
        {"array at top level", encipher("[{\"errno\":0}]"), -1000, false},
        {"enciphered with another key", DES_Base64::encipher("{\"errno\":0}", "Pv3!mRx9").value(), -1000, false},
        {"errno number", encipher("{\"errno\":3}"), 3},
        {"errno text", encipher("{\"errno\":\"3\"}"), 3},
        {"errno negative", encipher("{\"errno\":-1}"), -1},
        {"errno missing", encipher("{\"data\":{}}"), 0},
        {"errno null", encipher("{\"errno\":null}"), 0},
        {"errno true", encipher("{\"errno\":true}"), 1},
        // Out of range clamps instead of wrapping: 2^32 must not wrap round to 0, which reads as success.
        {"errno 2^32", encipher("{\"errno\":4294967296}"), 2147483647},
        {"errno -2^32 as text", encipher("{\"errno\":\"-4294967296\"}"), -2147483647 - 1},
        {"errno container", encipher("{\"errno\":{\"code\":0}}"), -1000},
        {"line feeds between tokens", encipher("{\"errno\"\n:\n109\n}\n"), 109},
        {"carriage returns stay and are whitespace", encipher("{\"errno\":\r\n105}\r\n"), 105},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = RequestGenerator::decodeReply(c.body);
        EXPECT_EQ(reply.code, c.code);
        // A body that did not hold an object never exposes one.
        EXPECT_EQ(reply.object.isObject(), c.object);
    }
}

TEST(RequestGeneratorTest, LineFeedInsideAStringValueDisappears) {
    const auto reply = RequestGenerator::decodeReply(encipher("{\"errno\":0,\"data\":{\"text\":\"line1\nline2\",\"n\":\"a\\nb\"}}"));
    ASSERT_EQ(reply.code, 0);
    EXPECT_EQ(text(reply.data()["text"].string()), "line1line2");
    // An escaped line feed is not a line feed byte and survives.
    EXPECT_EQ(text(reply.data()["n"].string()), "a\nb");
}

TEST(RequestGeneratorTest, JsonFromDataAndFromText) {
    EXPECT_FALSE(RequestGenerator::genJsonObjectWithData(std::nullopt).isValid());
    EXPECT_FALSE(RequestGenerator::genJsonObjectWithData(QByteArray("")).isValid());
    EXPECT_EQ(RequestGenerator::genJsonObjectWithData(QByteArray("[1,\n2]")).size(), 2u);
    EXPECT_EQ(RequestGenerator::genJsonObjectWithString(QStringLiteral("{\"a\":\"发\n件\"}"))["a"].string(), QStringLiteral("发件"));
    // Another encoding is decoded first; bytes that are not valid in it give nothing.
    EXPECT_EQ(RequestGenerator::genJsonObjectWithData(QByteArray("{\"n\":\"\xe9\"}"), QStringConverter::Latin1)["n"].string(),
              QStringLiteral("é"));
    EXPECT_FALSE(RequestGenerator::genJsonObjectWithData(QByteArray("{\"n\":\"\xe9\"}")).isValid());
    EXPECT_EQ(RequestGenerator::getErrorCodeFromResponseInJson(JsonValue()), -1000);
}

TEST(RequestGeneratorTest, PhoneParamsCarryWhatTheClientSendsWithEveryCall) {
    const ParameterSet params = RequestGenerator::genPhoneParams(
        QStringLiteral("0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A0A"), QStringLiteral("Main.regDevice"), 1765540123);
    QStringList names;
    for (const auto& [name, value] : params) names << name;
    // The same names the client's operations send (service_operation_test checks those).
    EXPECT_EQ(names, (QStringList{"_t", "_token", "devid", "devtype", "method", "rtick", "version"}));
    EXPECT_EQ(params.at(QStringLiteral("_t")), QStringLiteral("1765540123"));
    EXPECT_EQ(params.at(QStringLiteral("_token")), QStringLiteral("appios"));
    EXPECT_EQ(params.at(QStringLiteral("devtype")), QStringLiteral("0"));
    EXPECT_EQ(params.at(QStringLiteral("method")), QStringLiteral("Main.regDevice"));
    EXPECT_EQ(params.at(QStringLiteral("version")), QStringLiteral("1.0.0"));
    bool ok = false;
    params.at(QStringLiteral("rtick")).toInt(&ok);
    EXPECT_TRUE(ok) << params.at(QStringLiteral("rtick")).toStdString();
}

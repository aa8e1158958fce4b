#include "lib/des/DES_Base64.h"

#include <gtest/gtest.h>

namespace {
const QString kKey = QStringLiteral("Pv3!mRx8");

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Known answers made with OpenSSL when this test was written, independent of our code:
//   printf '<plain>' | openssl enc -des-cbc -provider legacy -provider default
//       -K 507633216d527838 -iv 507633216d527838 | xxd -p   (one command line)
// (507633216d527838 is the hexadecimal of the 8 key bytes "Pv3!mRx8".)
struct KnownAnswer {
    const char* plain;
    const char* cipherHex;
};
const KnownAnswer kKnownAnswers[] = {
    {"hello world", "7eb604b30445bde7f6e075fbbeb1a869"},
    // Aligned input: a whole block of padding follows.
    {"12345678", "1626d08d06e404ab510268fef035912c"},
    {"{\"errno\":0,\"data\":{\"timestamp\":1700000000}}",
     "4e66b4e06f1eef90077b991d6768b179f9242dc1fb5eb62204d0a7a02c65d27742aa8b50eb374ed1715e736750e7980c"},
};
}  // namespace

TEST(DESBase64Test, EnciphersLikeAnIndependentImplementation) {
    for (const auto& v : kKnownAnswers) {
        SCOPED_TRACE(v.plain);
        const auto out = DES_Base64::DES(QString::fromUtf8(v.plain), DES_Base64::kEncrypt, kKey);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->toHex(), QByteArray(v.cipherHex));
    }
}

TEST(DESBase64Test, DeciphersIndependentlyMadeCipherText) {
    for (const auto& v : kKnownAnswers) {
        SCOPED_TRACE(v.plain);
        const auto out = DES_Base64::DES(hex(v.cipherHex), DES_Base64::kDecrypt, kKey);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, QByteArray(v.plain));
    }
}

TEST(DESBase64Test, EightCharacterPasswordGivesTwoBlocksAndTwentyFourBase64Characters) {
    const auto out = DES_Base64::DES(QStringLiteral("12345678"), DES_Base64::kEncrypt, kKey);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 16);
    const QByteArray text = DES_Base64::base64Encode(*out);
    EXPECT_EQ(text.size(), 24);
    EXPECT_TRUE(text.endsWith("=="));
    // printf '12345678' | openssl enc -des-cbc ... (as above) | base64
    EXPECT_EQ(text, QByteArray("FibQjQbkBKtRAmj+8DWRLA=="));
    // The second block is padding only: deciphering gives back exactly the 8 characters.
    EXPECT_EQ(DES_Base64::decipher(*out, "Pv3!mRx8"), QByteArray("12345678"));
}

TEST(DESBase64Test, TextIsEncipheredAsUtf8) {
    const QString text = QStringLiteral("发件人 ✓");
    const auto out = DES_Base64::DES(text, DES_Base64::kEncrypt, kKey);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 16);  // 13 UTF-8 bytes, one block of padding short of 16
    EXPECT_EQ(DES_Base64::decipher(*out, "Pv3!mRx8"), text.toUtf8());
}

TEST(DESBase64Test, EmptyTextEnciphersToOneBlockOfPadding) {
    const auto out = DES_Base64::encipher(QByteArrayView(), "Pv3!mRx8");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 8);
    EXPECT_EQ(DES_Base64::decipher(*out, "Pv3!mRx8"), QByteArray(""));
}

TEST(DESBase64Test, UnreadableCipherTextGivesNothing) {
    struct Case {
        const char* name;
        QByteArray body;
    };
    // The padding cases are single raw blocks made with
    //   echo <plain hex> | xxd -r -p | openssl enc -des-cbc -nopad -K 507633216d527838 -iv 507633216d527838
    const Case cases[] = {
        {"empty", QByteArray()},
        {"7 bytes", QByteArray(7, 'x')},
        {"9 bytes", QByteArray(9, 'x')},
        {"last block cut", hex("4e66b4e06f1eef90077b991d6768b179f9242dc1fb5eb622")},  // still aligned, padding now wrong
        {"padding bytes disagree (01 02 03)", hex("4c9e96506880ef66")},
        {"padding byte 0", hex("ced9b5929cc351ac")},
        {"padding byte 9", hex("d4bcab336a7b0661")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DES_Base64::DES(c.body, DES_Base64::kDecrypt, kKey).has_value());
    }
    // Control: a block whose padding is consistent ("abcdef" 02 02) is accepted.
    EXPECT_EQ(DES_Base64::DES(hex("981c4a526ca42973"), DES_Base64::kDecrypt, kKey), QByteArray("abcdef"));
}

TEST(DESBase64Test, KeyOfAnyOtherLengthGivesNothing) {
    for (const QString& key : {QString(), QStringLiteral("Pv3!mRx"), QStringLiteral("Pv3!mRx8x")}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(DES_Base64::DES(QStringLiteral("abc"), DES_Base64::kEncrypt, key).has_value());
        EXPECT_FALSE(DES_Base64::DES(hex("1626d08d06e404ab510268fef035912c"), DES_Base64::kDecrypt, key).has_value());
    }
}

TEST(DESBase64Test, Base64DecodingIsStrict) {
    EXPECT_EQ(DES_Base64::base64Decode("FibQjQbkBKtRAmj+8DWRLA=="), hex("1626d08d06e404ab510268fef035912c"));
    EXPECT_FALSE(DES_Base64::base64Decode("FibQjQbk BKtRAmj").has_value());
    EXPECT_FALSE(DES_Base64::base64Decode("Fib?").has_value());
}

TEST(DESBase64DeathTest, WrongInputKindIsFatal) {
    EXPECT_DEATH(DES_Base64::DES(QStringLiteral("text"), DES_Base64::kDecrypt, kKey),
                 "\\[plainText isKindOfClass:\\[NSData class\\]\\]");
    EXPECT_DEATH(DES_Base64::DES(QByteArray("12345678"), DES_Base64::kEncrypt, kKey),
                 "\\[plainText isKindOfClass:\\[NSString class\\]\\]");
}

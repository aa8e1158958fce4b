#include "protocol/HtmlEntityDecoder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {
struct Case {
    const char* input;
    const char* expected;
};

const Case kCases[] = {
    // named
    {"a &lt; b &gt; c", "a < b > c"},
    {"&amp;", "&"},
    {"&quot;hi&quot;", "\"hi\""},
    {"it&apos;s", "it's"},
    {"&nbsp;", "\u00a0"},
    {"&thetasym;", "\u03d1"},  // the longest name: exactly 10 characters
    {"&euro;&hearts;&Omega;&yuml;&Yuml;", "\u20ac\u2665\u03a9\u00ff\u0178"},
    {"&LT;", "&LT;"},        // names are case-sensitive
    {"&bogus;", "&bogus;"},  // not a known name
    {"&;", "&;"},
    // decimal
    {"&#65;&#66;", "AB"},
    {"&#0065;", "A"},
    {"&#20013;", "\u4e2d"},
    {"&#65534;", "\ufffe"},
    {"&#65535;", "&#65535;"},  // above the range
    {"&#0;", "&#0;"},          // below the range
    {"&#;", "&#;"},
    {"&#6a;", "&#6a;"},  // digits must reach the ";"
    {"&#-1;", "&#-1;"},
    // hexadecimal
    {"&#x41;&#X42;&#x4e2d;", "AB\u4e2d"},
    {"&#xFFFE;", "\ufffe"},
    {"&#xFFFF;", "&#xFFFF;"},
    {"&#x;", "&#x;"},
    {"&#xg1;", "&#xg1;"},
    {"&#xD800;", "&#xD800;"},  // half a surrogate pair is no character
    // length: 4 to 10 characters from "&" to ";"
    {"&#9;", "\t"},
    {"&#0000065;", "A"},             // 10 characters
    {"&#00000065;", "&#00000065;"},  // 11 characters
    {"&thetasymx;", "&thetasymx;"},
    // no ";"
    {"&lt", "&lt"},
    {"AT&T rocks", "AT&T rocks"},
    {"a & b; c", "a & b; c"},
    // decoded text is never read again
    {"&amp;lt;", "&lt;"},
    {"&amp;amp;", "&amp;"},
    {"&amp;#65;", "&#65;"},
    {"&#3&#56;;", "&#38;"},
    // an "&" that is not a reference does not hide the one after it
    {"&&lt;", "&<"},
    {"&am&lt;", "&am<"},
    // the ";" is looked for only as far as a reference can reach
    {"&amp ;", "&amp ;"},
    {"&#000000065;", "&#000000065;"},
    {"&&&&&&&&&&&&&lt;x;", "&&&&&&&&&&&&<x;"},
    // Chinese text around references
    {"你好&lt;世界&gt;再见", "你好<世界>再见"},
    {"中文&nbsp;&#20013;&#x6587;结束", "中文\u00a0中文结束"},
    {"价格&yen;100&amp;折扣", "价格\u00a5100&折扣"},
    {"", ""},
    {"plain text", "plain text"},
};

class HtmlEntityDecoderCases : public ::testing::TestWithParam<Case> {};

TEST_P(HtmlEntityDecoderCases, Decodes) {
    const Case& c = GetParam();
    EXPECT_EQ(HtmlEntityDecoder::decode(QString::fromUtf8(c.input)).toStdString(), std::string(c.expected))
        << "input: " << c.input;
}

INSTANTIATE_TEST_SUITE_P(Table, HtmlEntityDecoderCases, ::testing::ValuesIn(kCases));

// A message of many "&" with one ";" at its end. Looking for the ";" of every "&" up to the end of
// the text took time in the square of its length: this one held the main thread for half an hour.
TEST(HtmlEntityDecoder, ManyAmpersandsBeforeALateSemicolon) {
    const qsizetype n = qsizetype(1) << 22;
    const QString text = QString(n, QLatin1Char('&')) + QStringLiteral("lt;");
    const QString decoded = HtmlEntityDecoder::decode(text);
    ASSERT_EQ(decoded.size(), n);
    EXPECT_EQ(decoded.back(), QLatin1Char('<'));
    EXPECT_EQ(decoded.count(QLatin1Char('&')), n - 1);
}

TEST(HtmlEntityDecoder, NamedTableIsHtml401PlusApos) {
    size_t count = 0;
    const HtmlEntityDecoder::NamedReference* table = HtmlEntityDecoder::namedReferences(&count);
    std::set<std::string> names;
    std::set<char16_t> characters;
    for (size_t i = 0; i < count; ++i) {
        names.insert(table[i].name);
        characters.insert(table[i].character);
    }
    // 252 of HTML 4.01 and "apos", each name and each character once.
    EXPECT_EQ(names.size(), 253u);
    EXPECT_EQ(characters.size(), 253u);
    EXPECT_EQ(count, 253u);
    // The Latin-1 block is complete: every character from 160 to 255 has a name.
    for (char16_t c = 160; c <= 255; ++c) EXPECT_TRUE(characters.count(c)) << int(c);
    // Every name decodes as a reference, and every one fits in 10 characters with "&" and ";".
    for (size_t i = 0; i < count; ++i) {
        QString reference = QStringLiteral("&%1;").arg(QString::fromLatin1(table[i].name));
        EXPECT_LE(reference.size(), 10);
        EXPECT_EQ(HtmlEntityDecoder::decode(reference), QString(QChar(table[i].character))) << table[i].name;
    }
}
}  // namespace

/*
 * Tests JsonReader through a parse helper that uses a fresh reader for each document and returns
 * the resulting JsonValue with the reader's error text. The refused documents are one
 * parameterised suite, matched against exact error texts that name the token and the parser's
 * state. Numbers are checked for the class they get (Unsigned, Signed or Decimal), and strings for
 * their decoded bytes, both as array elements and as object keys. The remaining tests cover
 * lookups and neutral answers for absent values, repeated keys, the depth limit, every cut of one
 * document, null input, the error slot, and values that outlive their reader and input.
 */
#include "lib/json/JsonReader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Type = JsonValue::Type;

// Holds the value and the error together, because the error text is read from the reader after the
// parse.
struct Parsed {
    JsonValue value;
    QString error;
};

// Each call uses its own reader, so no error or depth setting carries over from an earlier
// document.
Parsed parse(std::string_view text) {
    JsonReader reader;
    JsonValue value = reader.objectWithData(text);
    return {value, reader.error()};
}

// Makes depth levels of empty nesting, e.g. nested(3) is "[[[]]]", three levels deep.
std::string nested(int depth) {
    return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

// ---------------------------------------------------------------------------------------------
// Refused documents and their error texts.

struct Refused {
    // The whole document, passed as it stands, so embedded zero bytes survive.
    std::string text;
    // The error text the reader must report, compared exactly.
    const char* error;
};

// Google Test finds this overload by argument lookup and uses it to name each parameter in failure
// output by its document text alone.
void PrintTo(const Refused& r, std::ostream* os) { *os << ::testing::PrintToString(r.text); }

class JsonRefusedTest : public ::testing::TestWithParam<Refused> {};

// A refused document must give an invalid value, not a partial tree, together with its specific
// error text.
TEST_P(JsonRefusedTest, GivesNoTreeAndTheErrorText) {
    const Parsed p = parse(GetParam().text);
    EXPECT_FALSE(p.value.isValid());
    EXPECT_EQ(p.error.toStdString(), GetParam().error);
}

// The root must be an array or an object, so a bare value is refused. "[1x]" shows that a number
// ends at the first byte that cannot continue it and that byte then starts a new token. A cut
// multi-byte sequence at the very end counts as a cut input, while the same lead byte followed by
// the closing quote is broken encoding. The long plain runs check that control-character and
// escape errors also hold deep inside a string. The last depth case has 1 + 1 + 31 = 33 levels, so
// objects count toward depth just as arrays do.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonRefusedTest,
    ::testing::Values(
        // Cut input.
        Refused{"", "Unexpected end of input"},
        Refused{" \t\r\n", "Unexpected end of input"},
        Refused{"{", "Unexpected end of input"},
        Refused{"{\"a\":1", "Unexpected end of input"},
        Refused{"{\"a\":", "Unexpected end of input"},
        Refused{"[1", "Unexpected end of input"},
        Refused{"[1,", "Unexpected end of input"},
        Refused{"[\"abc", "Unexpected end of input"},
        Refused{"[\"ab\\", "Unexpected end of input"},
        Refused{"[\"\\u12", "Unexpected end of input"},
        Refused{"[\"\\uD83D", "Unexpected end of input"},
        Refused{"[tr", "Unexpected end of input"},
        Refused{"[\"\xE4\xBD", "Unexpected end of input"},
        Refused{"[[[]]", "Unexpected end of input"},
        // Bare values and misplaced tokens, named by token and state.
        Refused{"\"abc\" ", "Token 'string' not expected before outer-most array or object"},
        Refused{"12 ", "Token 'number' not expected before outer-most array or object"},
        Refused{"true", "Token 'boolean' not expected before outer-most array or object"},
        Refused{"null", "Token 'null' not expected before outer-most array or object"},
        Refused{"]", "Token 'end of array' not expected before outer-most array or object"},
        Refused{"}", "Token 'end of object' not expected before outer-most array or object"},
        Refused{",", "Token 'value separator' not expected before outer-most array or object"},
        Refused{":", "Token 'key-value separator' not expected before outer-most array or object"},
        Refused{"[,1]", "Token 'value separator' not expected at array start"},
        Refused{"[}", "Token 'end of object' not expected at array start"},
        Refused{"[1,]", "Token 'end of array' not expected as array value"},
        Refused{"[1,,2]", "Token 'value separator' not expected as array value"},
        Refused{"[1 2]", "Token 'number' not expected after array value"},
        Refused{"[1:2]", "Token 'key-value separator' not expected after array value"},
        Refused{"[[] {}]", "Token 'start of object' not expected after array value"},
        Refused{"[1}", "Token 'end of object' not expected after array value"},
        Refused{"{1:2}", "Token 'number' not expected at beginning of object"},
        Refused{"{]", "Token 'end of array' not expected at beginning of object"},
        Refused{"{[]:1}", "Token 'start of array' not expected at beginning of object"},
        Refused{"{\"a\" 1}", "Token 'number' not expected after object key"},
        Refused{"{\"a\"}", "Token 'end of object' not expected after object key"},
        Refused{"{\"a\":}", "Token 'end of object' not expected as object value"},
        Refused{"{\"a\"::1}", "Token 'key-value separator' not expected as object value"},
        Refused{"{\"a\":1 \"b\":2}", "Token 'string' not expected after object value"},
        Refused{"{\"a\":1]", "Token 'end of array' not expected after object value"},
        Refused{"{\"a\":1,}", "Token 'end of object' not expected in place of object key"},
        Refused{"{\"a\":1,2:3}", "Token 'number' not expected in place of object key"},
        Refused{"{\"a\":1,true:3}", "Token 'boolean' not expected in place of object key"},
        Refused{"{\"a\":1,null:3}", "Token 'null' not expected in place of object key"},
        // Numbers.
        Refused{"[01]", "Leading zero is illegal in number"},
        Refused{"[-01]", "Leading zero is illegal in number"},
        Refused{"[00]", "Leading zero is illegal in number"},
        Refused{"[1.]", "No digits after decimal point"},
        Refused{"[1.e3]", "No digits after decimal point"},
        Refused{"[1e]", "No digits in exponent"},
        Refused{"[1E+]", "No digits in exponent"},
        Refused{"[1e-x]", "No digits in exponent"},
        Refused{"[-]", "No digits after initial minus"},
        Refused{"[-a]", "No digits after initial minus"},
        Refused{"[+1]", "Leading + is illegal in number"},
        Refused{"[.5]", "Illegal start of token [.]"},
        // Literals and other starts of token.
        Refused{"[tru]", "Expected 'true' after initial 't'"},
        Refused{"[trUe]", "Expected 'true' after initial 't'"},
        Refused{"[fals ]", "Expected 'false' after initial 'f'"},
        Refused{"[nil]", "Expected 'null' after initial 'n'"},
        Refused{"[x]", "Illegal start of token [x]"},
        Refused{"[\f1]", "Illegal start of token [\f]"},
        Refused{"['a']", "Illegal start of token [']"},
        Refused{"[1x]", "Illegal start of token [x]"},
        Refused{"[NaN]", "Illegal start of token [N]"},
        // Strings.
        Refused{"[\"a\x01\"]", "Unescaped control character [0x01]"},
        Refused{"[\"a\nb\"]", "Unescaped control character [0x0A]"},
        Refused{"[\"\x1F\"]", "Unescaped control character [0x1F]"},
        Refused{std::string("[\"\0\"]", 5), "Unescaped control character [0x00]"},
        Refused{"[\"plain run of ascii\tthen a tab\"]", "Unescaped control character [0x09]"},
        Refused{"[\"plain run of ascii then\x1F\"]", "Unescaped control character [0x1F]"},
        Refused{"[\"\\x\"]", "Illegal escape character"},
        Refused{"[\"plain run of ascii then \\q\"]", "Illegal escape character"},
        Refused{"[\"\\U0041\"]", "Illegal escape character"},
        Refused{"[\"\\'\"]", "Illegal escape character"},
        Refused{"[\"\\u12G4\"]", "Invalid hex quad"},
        Refused{"[\"\\u 123\"]", "Invalid hex quad"},
        Refused{"[\"\\uD83D\"]", "Missing low character in surrogate pair"},
        Refused{"[\"\\uD83Dabcdef\"]", "Missing low character in surrogate pair"},
        Refused{"[\"\\uD83D\\n\"]", "Missing low character in surrogate pair"},
        Refused{"[\"\\uD83D\\u0041\"]", "Invalid low character in surrogate pair"},
        Refused{"[\"\\uD83D\\uD83D\"]", "Invalid low character in surrogate pair"},
        Refused{"[\"\\uD83D\\uZZZZ\"]", "Invalid hex quad"},
        Refused{"[\"\\uDE00\"]", "Invalid high character in surrogate pair"},
        Refused{"[\"\\udfff\\ud83d\"]", "Invalid high character in surrogate pair"},
        // Bytes that are not UTF-8.
        Refused{"[\"\xC3\"]", "Broken Unicode encoding"},
        Refused{"[\"\x80\"]", "Broken Unicode encoding"},
        Refused{"[\"\xFF\"]", "Broken Unicode encoding"},
        Refused{"[\"\xC0\xAF\"]", "Broken Unicode encoding"},          // overlong "/"
        Refused{"[\"\xE0\x80\xAF\"]", "Broken Unicode encoding"},      // overlong, 3 bytes
        Refused{"[\"\xF0\x80\x80\xAF\"]", "Broken Unicode encoding"},  // overlong, 4 bytes
        Refused{"[\"\xED\xA0\x80\"]", "Broken Unicode encoding"},      // an encoded surrogate
        Refused{"[\"\xF4\x90\x80\x80\"]", "Broken Unicode encoding"},  // past U+10FFFF
        Refused{"[\"\xE4\xBDx\"]", "Broken Unicode encoding"},
        Refused{"[\"abcdefghij\xE4\"]", "Broken Unicode encoding"},
        // Depth.
        Refused{nested(33), "Input depth exceeds max depth of 32"},
        Refused{"[{\"a\":" + nested(31) + "}]", "Input depth exceeds max depth of 32"}));

// ---------------------------------------------------------------------------------------------
// Accepted documents.

TEST(JsonReaderTest, ArrayOfOneAndTwoGivesUnsignedIntegers) {
    // Leading whitespace is skipped, small non-negative integers come out as Unsigned, and a
    // success leaves the error empty.
    const Parsed p = parse(" [1, 2]");
    ASSERT_TRUE(p.value.isArray()) << p.error.toStdString();
    ASSERT_EQ(p.value.size(), 2u);
    EXPECT_EQ(p.value.at(0).type(), Type::Unsigned);
    EXPECT_EQ(p.value.at(0).unsignedValue(), 1u);
    EXPECT_EQ(p.value.at(1).type(), Type::Unsigned);
    EXPECT_EQ(p.value.at(1).unsignedValue(), 2u);
    EXPECT_TRUE(p.error.isEmpty());
}

// Only the fields that belong to type are compared: u for Unsigned, i for Signed, and the rest for
// Decimal.
struct NumberCase {
    const char* literal;
    Type type;
    uint64_t u = 0;
    // Expected value for Signed cases.
    int64_t i = 0;
    // Decimal digits as one integer, without the point, e.g. 125 for "12.5e+2".
    uint64_t mantissa = 0;
    // Power of ten applied to the mantissa: the written exponent less the count of fraction
    // digits, e.g. 2 - 1 = 1 for "12.5e+2", giving 125 × 10^1 = 1250.
    int32_t exponent = 0;
    bool negative = false;
    // Non-empty only when the reader keeps the number as its source text instead of mantissa and
    // exponent.
    const char* decimalLiteral = "";
};

class JsonNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumberTest, KeepsTheNumberClass) {
    const NumberCase& c = GetParam();
    // Each literal is wrapped in an array, since a bare number is refused as a root.
    const Parsed p = parse(std::string("[") + c.literal + "]");
    ASSERT_TRUE(p.value.isArray()) << c.literal << ": " << p.error.toStdString();
    const JsonValue v = p.value.at(0);
    ASSERT_EQ(v.type(), c.type) << c.literal;
    EXPECT_TRUE(v.isNumber());
    // The default branch covers every Decimal case.
    switch (c.type) {
    case Type::Unsigned: EXPECT_EQ(v.unsignedValue(), c.u) << c.literal; break;
    case Type::Signed: EXPECT_EQ(v.signedValue(), c.i) << c.literal; break;
    default: {
        const JsonDecimal d = v.decimal();
        EXPECT_EQ(d.literal, c.decimalLiteral) << c.literal;
        EXPECT_EQ(d.negative, c.negative) << c.literal;
        // When the text is kept, only the text and sign are compared, because mantissa and
        // exponent are not filled then.
        if (d.literal.empty()) {
            EXPECT_EQ(d.mantissa, c.mantissa) << c.literal;
            EXPECT_EQ(d.exponent, c.exponent) << c.literal;
        }
    }
    }
}

// "-0" is Signed because a minus sign alone decides the class, and "1.50" keeps its trailing zero
// as mantissa 150 and exponent -2. "-2.5E-3" gives 25 and -3 - 1 = -4. The cut-off is the digit
// count, not the value: the 18-digit case stays Unsigned, while "-9223372036854775808" has 19
// digits and is kept as text even though it fits a signed 64-bit integer. "1.234567890123456789"
// has 19 digits in all and is kept as text too.
INSTANTIATE_TEST_SUITE_P(
    Literals, JsonNumberTest,
    ::testing::Values(
        NumberCase{"0", Type::Unsigned, 0},
        NumberCase{"7", Type::Unsigned, 7},
        NumberCase{"999999999999999999", Type::Unsigned, 999999999999999999ull},
        NumberCase{"-0", Type::Signed, 0, 0},
        NumberCase{"-42", Type::Signed, 0, -42},
        NumberCase{"-999999999999999999", Type::Signed, 0, -999999999999999999ll},
        NumberCase{"1.50", Type::Decimal, 0, 0, 150, -2, false},
        NumberCase{"-2.5E-3", Type::Decimal, 0, 0, 25, -4, true},
        NumberCase{"1e3", Type::Decimal, 0, 0, 1, 3, false},
        NumberCase{"12.5e+2", Type::Decimal, 0, 0, 125, 1, false},
        NumberCase{"0.001", Type::Decimal, 0, 0, 1, -3, false},
        NumberCase{"-0.0", Type::Decimal, 0, 0, 0, -1, true},
        // 19 or more digits: kept as the literal's text.
        NumberCase{"1234567890123456789", Type::Decimal, 0, 0, 0, 0, false, "1234567890123456789"},
        NumberCase{"18446744073709551616", Type::Decimal, 0, 0, 0, 0, false, "18446744073709551616"},
        NumberCase{"-9223372036854775808", Type::Decimal, 0, 0, 0, 0, true, "-9223372036854775808"},
        NumberCase{"-123456789012345678901234567890", Type::Decimal, 0, 0, 0, 0, true,
                   "-123456789012345678901234567890"},
        NumberCase{"1.234567890123456789", Type::Decimal, 0, 0, 0, 0, false, "1.234567890123456789"}));

TEST(JsonReaderTest, NumbersEndAtTheFirstByteThatCannotContinueThem) {
    const Parsed p = parse("[1,-2,3.5,4e1]");
    ASSERT_TRUE(p.value.isArray()) << p.error.toStdString();
    ASSERT_EQ(p.value.size(), 4u);
    EXPECT_EQ(p.value.at(0).unsignedValue(), 1u);
    EXPECT_EQ(p.value.at(1).signedValue(), -2);
    EXPECT_DOUBLE_EQ(p.value.at(2).toDouble(), 3.5);
    EXPECT_DOUBLE_EQ(p.value.at(3).toDouble(), 40.0);
}

// Pairs the JSON source of a string with its expected decoded bytes.
struct StringCase {
    std::string json;  // the string token, quotes included
    std::string utf8;  // what the string holds
};

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, DecodesTheText) {
    // Twice: as an array element and as an object key and value, with a number after it so that
    // text decoded in place cannot spill into the next token.
    const StringCase& c = GetParam();
    // The number after the string must still read as 123, so the decoded text cannot run into the
    // next token.
    Parsed p = parse("[" + c.json + ",123]");
    ASSERT_TRUE(p.value.isArray()) << c.json << ": " << p.error.toStdString();
    EXPECT_EQ(p.value.at(0).stringView(), c.utf8) << c.json;
    EXPECT_EQ(p.value.at(1).unsignedValue(), 123u);

    // The same token is used as a key and as a value, so both paths are checked with one case.
    p = parse("{" + c.json + ":" + c.json + ",\"z\":\"after\"}");
    ASSERT_TRUE(p.value.isObject()) << c.json << ": " << p.error.toStdString();
    // Keys come back decoded, not in their escaped source form.
    EXPECT_EQ(p.value.keyAt(0), c.utf8);
    // Lookup takes the decoded text, so a member is found by what its key means.
    EXPECT_EQ(p.value[c.utf8].stringView(), c.utf8);
    EXPECT_EQ(p.value["z"].stringView(), "after");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(
        StringCase{"\"\"", ""},
        StringCase{"\"plain ascii text longer than eight bytes\"", "plain ascii text longer than eight bytes"},
        StringCase{"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        StringCase{"\"a\\nb\\u0041\\u00e9\\u4F60\"", "a\nbA\xC3\xA9\xE4\xBD\xA0"},
        StringCase{"\"\\uD83D\\uDE00 smile\"", "\xF0\x9F\x98\x80 smile"},
        StringCase{"\"\\udbff\\udfff\"", "\xF4\x8F\xBF\xBF"},
        StringCase{"\"x\\u0000y\"", std::string("x\0y", 3)},
        StringCase{"\"\x7F\"", "\x7F"},
        StringCase{"\"\xE4\xBD\xA0\xE5\xA5\xBD &amp;lt; &#20320;\"", "\xE4\xBD\xA0\xE5\xA5\xBD &amp;lt; &#20320;"},
        StringCase{"\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        StringCase{"\"escaped \\\"quote\\\" then a long plain run of ascii text\"",
                   "escaped \"quote\" then a long plain run of ascii text"}));

// string() converts the UTF-8 held by a value, here raw bytes followed by an escaped pair, to a
// QString.
TEST(JsonReaderTest, StringConvertsToQString) {
    const Parsed p = parse("[\"\xE4\xBD\xA0\xE5\xA5\xBD\\uD83D\\uDE00\"]");
    ASSERT_TRUE(p.value.isArray());
    EXPECT_EQ(p.value.at(0).string(), QString::fromUtf8("\xE4\xBD\xA0\xE5\xA5\xBD\xF0\x9F\x98\x80"));
    // Two three-byte UTF-8 characters give two code units and the pair gives two more, 4 in all.
    EXPECT_EQ(p.value.at(0).string().size(), 4);  // two UTF-16 code units for the pair
}

// One document holding each kind of value, with empty containers and nesting four levels down.
TEST(JsonReaderTest, ReadsEveryKindOfValue) {
    const Parsed p = parse(
        "{\"t\":true,\"f\":false,\"n\":null,\"s\":\"x\",\"a\":[[],{}],\"o\":{\"k\":[1,{\"deep\":\"yes\"}]}}");
    ASSERT_TRUE(p.value.isObject()) << p.error.toStdString();
    EXPECT_EQ(p.value.size(), 6u);
    EXPECT_TRUE(p.value["t"].isBool());
    EXPECT_TRUE(p.value["t"].boolean());
    EXPECT_TRUE(p.value["f"].isBool());
    EXPECT_FALSE(p.value["f"].boolean());
    EXPECT_TRUE(p.value["n"].isNull());
    EXPECT_TRUE(p.value.contains("n"));  // null is a value, not an absent member
    EXPECT_FALSE(p.value.contains("absent"));
    EXPECT_TRUE(p.value["a"].at(0).isArray());
    EXPECT_EQ(p.value["a"].at(0).size(), 0u);
    EXPECT_TRUE(p.value["a"].at(1).isObject());
    EXPECT_EQ(p.value["a"].at(1).size(), 0u);
    EXPECT_EQ(p.value["o"]["k"].at(1)["deep"].stringView(), "yes");
    // keyAt follows document order, so index 3 is "s" and valueAt(3) gives its value.
    const std::vector<std::string_view> keys{"t", "f", "n", "s", "a", "o"};
    for (size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(p.value.keyAt(k), keys[k]);
    EXPECT_EQ(p.value.valueAt(3).stringView(), "x");
}

// Lookups on a missing or wrongly typed value give an invalid value instead of failing, so chains
// of lookups never need checks in between.
TEST(JsonReaderTest, AbsentValuesAnswerNeutrally) {
    const Parsed p = parse("{\"a\":[1],\"s\":\"text\"}");
    ASSERT_TRUE(p.value.isObject());
    // Each step after "missing" is made on an invalid value and stays invalid.
    const JsonValue none = p.value["missing"]["deeper"].at(3);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.type(), Type::None);
    // Conversions of an invalid value give zero or empty text.
    EXPECT_EQ(none.toInt64(), 0);
    EXPECT_TRUE(none.toText().isEmpty());
    EXPECT_FALSE(p.value["a"].at(1).isValid());          // past the end
    EXPECT_FALSE(p.value["a"]["key"].isValid());         // member of an array
    EXPECT_FALSE(p.value["s"].at(0).isValid());          // element of a string
    EXPECT_EQ(p.value["s"].size(), 0u);
    // Accessors of one type give zero or empty when used on a value of another type, with no
    // conversion.
    EXPECT_EQ(p.value["s"].unsignedValue(), 0u);         // exact accessor of another type
    EXPECT_TRUE(p.value["a"].stringView().empty());
    // Indices past the member count give an empty key and an invalid value.
    EXPECT_TRUE(p.value.keyAt(5).empty());
    EXPECT_FALSE(p.value.valueAt(5).isValid());
}

// A repeated key counts once: it keeps the position of its first appearance but takes the value of
// its last.
TEST(JsonReaderTest, RepeatedKeyTakesTheLaterValue) {
    const Parsed p = parse("{\"a\":1,\"b\":3,\"a\":2}");
    ASSERT_TRUE(p.value.isObject()) << p.error.toStdString();
    EXPECT_EQ(p.value.size(), 2u);
    EXPECT_EQ(p.value["a"].unsignedValue(), 2u);
    EXPECT_EQ(p.value["b"].unsignedValue(), 3u);
    EXPECT_EQ(p.value.keyAt(0), "a");
    EXPECT_EQ(p.value.valueAt(0).unsignedValue(), 2u);
    EXPECT_EQ(p.value.keyAt(1), "b");
}

TEST(JsonReaderTest, KeysThatDifferOnlyByEscapingAreTheSameKey) {
    const Parsed p = parse("{\"ab\":1,\"a\\u0062\":2}");
    ASSERT_TRUE(p.value.isObject());
    EXPECT_EQ(p.value.size(), 1u);
    EXPECT_EQ(p.value["ab"].unsignedValue(), 2u);
}

TEST(JsonReaderTest, LargeObjectMergesRepeatedKeysAndFindsEveryMember) {
    // Large enough for the indexed object form; every key appears twice, the later value wins.
    std::string text = "{";
    // Each key is written twice, with value k in round 0 and k + 100000 in round 1.
    const int members = 3000;
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < members; ++k) {
            // A comma is added before every member except the first, which is after the opening
            // brace at size 1.
            if (text.size() > 1) text += ',';
            text += "\"key" + std::to_string(k) + "\":" + std::to_string(k + round * 100000);
        }
    }
    // The empty key comes last, so it must be found after the merging as well.
    text += ",\"\":\"empty key\"}";
    const Parsed p = parse(text);
    ASSERT_TRUE(p.value.isObject()) << p.error.toStdString();
    // 3000 distinct keys plus the empty key gives 3001 members.
    EXPECT_EQ(p.value.size(), size_t(members) + 1);
    for (int k = 0; k < members; ++k) {
        const std::string key = "key" + std::to_string(k);
        // The round-1 value wins for every key while keyAt keeps round-0 order, so key k stays at
        // index k.
        ASSERT_EQ(p.value[key].unsignedValue(), uint64_t(k + 100000)) << key;
        ASSERT_EQ(p.value.keyAt(size_t(k)), key);
    }
    EXPECT_EQ(p.value[""].stringView(), "empty key");
    // Neither a key just past the range nor a bare prefix of the keys may match.
    EXPECT_FALSE(p.value["key3000"].isValid());
    EXPECT_FALSE(p.value["key"].isValid());
}

// Exactly the default limit of 32 levels is accepted, one level fewer than the refused nested(33).
TEST(JsonReaderTest, ThirtyTwoNestedArraysParse) {
    const Parsed p = parse(nested(32));
    ASSERT_TRUE(p.value.isArray()) << p.error.toStdString();
    JsonValue v = p.value;
    // 31 steps down from the root reach the innermost array, which is empty.
    for (int depth = 1; depth < 32; ++depth) {
        ASSERT_EQ(v.size(), 1u);
        v = v.at(0);
    }
    EXPECT_TRUE(v.isArray());
    EXPECT_EQ(v.size(), 0u);
}

// The depth limit is a setting of the reader, kept across calls on the same reader.
TEST(JsonReaderTest, MaxDepthCanBeChanged) {
    JsonReader reader;
    EXPECT_EQ(reader.maxDepth(), 32u);
    reader.setMaxDepth(2);
    // Two levels exactly at a limit of 2 are accepted.
    EXPECT_TRUE(reader.objectWithData(std::string_view("[[1]]")).isValid());
    // Three levels, with an object in between, go past the limit, and the message reports the
    // limit that was set.
    EXPECT_FALSE(reader.objectWithData(std::string_view("[{\"a\":[]}]")).isValid());
    EXPECT_EQ(reader.error(), "Input depth exceeds max depth of 2");
}

// One document holds every kind of token, including escapes and multi-byte text, so some cut falls
// inside each of them.
TEST(JsonReaderTest, EveryCutOfADocumentIsUnexpectedEnd) {
    const std::string doc =
        "{\"id\":\"123\",\"n\":-1.5e+3,\"big\":12345678901234567890,\"t\":true,\"f\":false,\"z\":null,"
        "\"s\":\"\\u4f60\\uD83D\\uDE00\\n\xE4\xBD\xA0\",\"a\":[0,{\"k\":[]}]}";
    // The whole document must parse first, so that each failure below comes from the cut and not
    // from the document.
    ASSERT_TRUE(parse(doc).value.isObject()) << parse(doc).error.toStdString();
    // Every prefix from length 0 to one byte short is tried, and each must report the end of
    // input, not some other error.
    for (size_t cut = 0; cut < doc.size(); ++cut) {
        const Parsed p = parse(std::string_view(doc.data(), cut));
        EXPECT_FALSE(p.value.isValid()) << "cut at " << cut;
        EXPECT_EQ(p.error, "Unexpected end of input") << "cut at " << cut;
    }
}

// Reading stops after the first complete root, and the rest of the input is ignored without an
// error.
TEST(JsonReaderTest, ReadsOnlyTheFirstDocument) {
    const Parsed p = parse("[1] [2] trailing");
    ASSERT_TRUE(p.value.isArray()) << p.error.toStdString();
    ASSERT_EQ(p.value.size(), 1u);
    EXPECT_EQ(p.value.at(0).unsignedValue(), 1u);
}

// A null QByteArray or QString is reported as 'nil', while an empty but non-null buffer is just a
// document cut short.
TEST(JsonReaderTest, AbsentBufferIsNil) {
    JsonReader reader;
    EXPECT_FALSE(reader.objectWithData(QByteArray()).isValid());
    EXPECT_EQ(reader.error(), "Input was 'nil'");
    EXPECT_FALSE(reader.objectWithString(QString()).isValid());
    EXPECT_EQ(reader.error(), "Input was 'nil'");
    // An empty buffer is present, just short.
    EXPECT_FALSE(reader.objectWithData(QByteArray("")).isValid());
    EXPECT_EQ(reader.error(), "Unexpected end of input");
}

// The optional slot is filled only when the parse fails, and its description is the same text as
// reader.error().
TEST(JsonReaderTest, ObjectWithStringFillsTheErrorSlotOnlyOnFailure) {
    JsonReader reader;
    OptionalError error;
    EXPECT_FALSE(reader.objectWithString(QStringLiteral("[1,]"), &error).isValid());
    ASSERT_TRUE(error.has_value());
    // Every error has code 0 in the domain "JsonReaderErrorDomain"; the kind of failure is known
    // only from the description.
    EXPECT_EQ(error->code, 0);
    EXPECT_EQ(error->domain, "JsonReaderErrorDomain");
    EXPECT_EQ(error->description, "Token 'end of array' not expected as array value");

    OptionalError untouched;
    const JsonValue v = reader.objectWithString(QStringLiteral("{\"名\":\"值\"}"), &untouched);
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v["名"].string(), QStringLiteral("值"));
    EXPECT_FALSE(untouched.has_value());
    // The same reader failed just before, so this shows that a success resets the error.
    EXPECT_TRUE(reader.error().isEmpty());  // a success clears the previous error
    EXPECT_TRUE(reader.objectWithString(QStringLiteral("[true]")).at(0).boolean());
}

// Values must stay readable after the reader is gone and the input bytes are overwritten,
// including a string that needed unescaping.
TEST(JsonReaderTest, ValuesOutliveTheReaderAndTheInput) {
    JsonValue member;
    {
        JsonReader reader;
        QByteArray data("{\"list\":[\"first\",\"sec\\u006fnd\"]}");
        const JsonValue root = reader.objectWithData(data);
        member = root["list"];
        // The input is overwritten before it goes out of scope, so any value still reading from it
        // would show 'x' bytes.
        data.fill('x');
    }
    ASSERT_TRUE(member.isArray());
    EXPECT_EQ(member.at(0).stringView(), "first");
    EXPECT_EQ(member.at(1).stringView(), "second");
}

// A failed parse does not spoil later ones, and an earlier result stays readable after the same
// reader parses again.
TEST(JsonReaderTest, OneReaderParsesManyDocuments) {
    JsonReader reader;
    EXPECT_FALSE(reader.objectWithData(std::string_view("[")).isValid());
    const JsonValue a = reader.objectWithData(std::string_view("[\"a\"]"));
    const JsonValue b = reader.objectWithData(std::string_view("[\"b\"]"));
    EXPECT_EQ(a.at(0).stringView(), "a");
    EXPECT_EQ(b.at(0).stringView(), "b");
}

}  // namespace

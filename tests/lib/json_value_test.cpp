#include "lib/json/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

// These are the saturation bounds. The table expects values outside a type's range to clamp to
// them, not wrap: for example, 3000000000 gives kMax32 from toInt32.
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

// Parses `[value]` and answers the element.
JsonValue element(const std::string& value) {
    JsonReader reader;
    // The brackets let any literal, scalar or not, be read as the one element of an array root.
    // For example, "-0" is read as the document [-0].
    const JsonValue root = reader.objectWithData(std::string_view("[" + value + "]"));
    // A helper that returns a value cannot use ASSERT, so a failed parse is only logged, with the
    // literal and the reader's message, and the caller's checks still run.
    EXPECT_TRUE(root.isArray()) << value << ": " << reader.error().toStdString();
    return root.at(0);
}

// One table row holds the JSON literal and what toInt64, toInt32 and toText must answer for it.
struct Conversion {
    std::string json;
    int64_t int64;
    int32_t int32;
    const char* text;
};

// Makes gtest name a failing parameter by its literal instead of dumping the struct's bytes.
void PrintTo(const Conversion& c, std::ostream* os) { *os << c.json; }

class JsonConversionTest : public ::testing::TestWithParam<Conversion> {};

TEST_P(JsonConversionTest, ReadsNumbersAndNumericText) {
    const Conversion& c = GetParam();
    // One parse feeds all three conversions, so a literal whose text is right but whose integer is
    // wrong still fails the row.
    const JsonValue v = element(c.json);
    EXPECT_EQ(v.toInt64(), c.int64) << c.json;
    EXPECT_EQ(v.toInt32(), c.int32) << c.json;
    EXPECT_EQ(v.toText().toStdString(), c.text) << c.json;
}

// Fractions truncate toward zero (4.9 → 4, -2.5E-3 → 0). Text is reprinted in plain decimal
// without exponent or trailing zeros (1.50 → 1.5, 1e-30 written out in full), except that 1e400
// keeps its literal. Strings are read like a C integer prefix: leading whitespace and one sign are
// allowed, and digits stop at the first non-digit, so "1e3" gives 1 and "+-1" gives 0. Non-numbers
// answer 0 and empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonConversionTest,
    ::testing::Values(
        // Numbers.
        Conversion{"0", 0, 0, "0"},
        Conversion{"42", 42, 42, "42"},
        Conversion{"-17", -17, -17, "-17"},
        Conversion{"-0", 0, 0, "0"},
        Conversion{"3000000000", 3000000000, kMax32, "3000000000"},
        Conversion{"-3000000000", -3000000000, kMin32, "-3000000000"},
        Conversion{"999999999999999999", 999999999999999999, kMax32, "999999999999999999"},
        Conversion{"4.9", 4, 4, "4.9"},
        Conversion{"-4.9", -4, -4, "-4.9"},
        Conversion{"1.50", 1, 1, "1.5"},
        Conversion{"1.5e3", 1500, 1500, "1500"},
        Conversion{"1e3", 1000, 1000, "1000"},
        Conversion{"0.001", 0, 0, "0.001"},
        Conversion{"-2.5E-3", 0, 0, "-0.0025"},
        Conversion{"120e-1", 12, 12, "12"},
        Conversion{"1e30", kMax64, kMax32, "1000000000000000000000000000000"},
        Conversion{"-1e30", kMin64, kMin32, "-1000000000000000000000000000000"},
        Conversion{"1e-30", 0, 0, "0.000000000000000000000000000001"},
        Conversion{"1e400", kMax64, kMax32, "1e400"},
        Conversion{"0.0", 0, 0, "0"},
        // 19 digits and more, read from the literal's text.
        Conversion{"1234567890123456789", 1234567890123456789, kMax32, "1234567890123456789"},
        Conversion{"9223372036854775807", kMax64, kMax32, "9223372036854775807"},
        Conversion{"9223372036854775808", kMax64, kMax32, "9223372036854775808"},
        Conversion{"-9223372036854775808", kMin64, kMin32, "-9223372036854775808"},
        Conversion{"-9223372036854775809", kMin64, kMin32, "-9223372036854775809"},
        Conversion{"18446744073709551615", kMax64, kMax32, "18446744073709551615"},
        Conversion{"123456789012345678901234567890", kMax64, kMax32, "123456789012345678901234567890"},
        Conversion{"-1234567890123456789.5", -1234567890123456789, kMin32, "-1234567890123456789.5"},
        Conversion{"1.2345678901234567890e5", 123456, 123456, "123456.7890123456789"},
        // Numeric text: read like a C integer prefix, clamped.
        Conversion{"\"42\"", 42, 42, "42"},
        Conversion{"\" \\t\\n42abc\"", 42, 42, " \t\n42abc"},
        Conversion{"\"+5\"", 5, 5, "+5"},
        Conversion{"\"-17\"", -17, -17, "-17"},
        Conversion{"\"007\"", 7, 7, "007"},
        Conversion{"\"4.9\"", 4, 4, "4.9"},
        Conversion{"\"1e3\"", 1, 1, "1e3"},
        Conversion{"\"abc\"", 0, 0, "abc"},
        Conversion{"\"\"", 0, 0, ""},
        Conversion{"\"-\"", 0, 0, "-"},
        Conversion{"\"+-1\"", 0, 0, "+-1"},
        Conversion{"\"x12\"", 0, 0, "x12"},
        Conversion{"\"3000000000\"", 3000000000, kMax32, "3000000000"},
        Conversion{"\"-3000000000\"", -3000000000, kMin32, "-3000000000"},
        Conversion{"\"9223372036854775807\"", kMax64, kMax32, "9223372036854775807"},
        Conversion{"\"9223372036854775808\"", kMax64, kMax32, "9223372036854775808"},
        Conversion{"\"-9223372036854775808\"", kMin64, kMin32, "-9223372036854775808"},
        Conversion{"\"99999999999999999999999\"", kMax64, kMax32, "99999999999999999999999"},
        Conversion{"\"-99999999999999999999999\"", kMin64, kMin32, "-99999999999999999999999"},
        // Anything else.
        Conversion{"true", 0, 0, ""},
        Conversion{"false", 0, 0, ""},
        Conversion{"null", 0, 0, ""},
        Conversion{"[1]", 0, 0, ""},
        Conversion{"{\"a\":1}", 0, 0, ""}));

// Numeric text is read as a floating prefix, so " 2.5x" gives 2.5. Any NaN spelling must answer
// 0.0, while "inf" and the overflowing literal 1e400 answer infinity, and 1e-400 underflows to 0.
TEST(JsonValueTest, ToDoubleReadsNumbersAndNumericText) {
    EXPECT_DOUBLE_EQ(element("1.5").toDouble(), 1.5);
    EXPECT_DOUBLE_EQ(element("-2.5E-3").toDouble(), -0.0025);
    EXPECT_DOUBLE_EQ(element("7").toDouble(), 7.0);
    EXPECT_DOUBLE_EQ(element("-7").toDouble(), -7.0);
    // This 20-digit literal is beyond int64 yet must still convert, to the nearest double.
    EXPECT_DOUBLE_EQ(element("12345678901234567890").toDouble(), 12345678901234567890.0);
    EXPECT_DOUBLE_EQ(element("\" 2.5x\"").toDouble(), 2.5);
    EXPECT_DOUBLE_EQ(element("\"+3\"").toDouble(), 3.0);
    EXPECT_DOUBLE_EQ(element("\"abc\"").toDouble(), 0.0);
    // Case, a sign, a payload in parentheses and trailing digits must not let a NaN through.
    for (const char* notANumber : {"\"nan\"", "\"-NaN\"", "\" nan(123)\"", "\"NAN1\""})
        EXPECT_DOUBLE_EQ(element(notANumber).toDouble(), 0.0) << notANumber;
    EXPECT_TRUE(std::isinf(element("\"inf\"").toDouble()));
    EXPECT_TRUE(std::isinf(element("1e400").toDouble()));
    EXPECT_DOUBLE_EQ(element("1e-400").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(element("true").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(JsonValue().toDouble(), 0.0);
}

// JsonDecimal holds mantissa × 10^exponent with a separate sign, so 150 with exponent -2 is 1.5,
// and setting negative makes it -1.5.
TEST(JsonValueTest, DecimalToDouble) {
    JsonDecimal d;
    d.mantissa = 150;
    d.exponent = -2;
    EXPECT_DOUBLE_EQ(d.toDouble(), 1.5);
    d.negative = true;
    EXPECT_DOUBLE_EQ(d.toDouble(), -1.5);
    // With literal set, the value is expected to come from that text. negative is set as well, and
    // the result must still be negative once, not sign-flipped twice.
    JsonDecimal literal;
    literal.literal = "-12345678901234567890.5";
    literal.negative = true;
    EXPECT_DOUBLE_EQ(literal.toDouble(), -12345678901234567890.5);
}

// A default JsonValue is invalid and false in a boolean context, yet it is not null: null is only
// a parsed JSON null. Every accessor checked here must answer zero, empty or another invalid
// value, including index and member lookup.
TEST(JsonValueTest, DefaultHandleIsNoValue) {
    const JsonValue none;
    EXPECT_FALSE(none);
    EXPECT_FALSE(none.isNull());
    EXPECT_FALSE(none.boolean());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.at(0).isValid());
    EXPECT_FALSE(none["a"].isValid());
    EXPECT_TRUE(none.string().isEmpty());
    EXPECT_EQ(none.toInt32(), 0);
    EXPECT_EQ(none.decimal().mantissa, 0u);
}

}  // namespace

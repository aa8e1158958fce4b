/*
 * Checks JsonWriter's chained builder: the exact text it writes for a nested document, that
 * JsonReader reads it back to the same values, that ill-formed UTF-8 becomes replacement
 * characters, and that unbalanced or keyless use aborts.
 */
#include "JsonWriter.h"

#include "lib/json/JsonReader.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonWriterTest, WritesNestedDocumentsThatReadBack) {
    JsonWriter w;
    w.beginObject();
    w.member("errno", int64_t(-3)).member("text", "a\"b\\c\n\t\x01/中").member("ok", true);
    w.key("none").null();
    w.key("list").beginArray().value(int64_t(1)).value("2").beginObject().endObject().beginArray().endArray().endArray();
    // The largest int64 is written digit for digit and read back through toInt64 without loss.
    w.key("big").value(int64_t(9223372036854775807));
    w.endObject();
    ASSERT_TRUE(w.complete());
    EXPECT_EQ(w.text(),
              "{\"errno\":-3,\"text\":\"a\\\"b\\\\c\\n\\t\\u0001/中\",\"ok\":true,\"none\":null,"
              "\"list\":[1,\"2\",{},[]],\"big\":9223372036854775807}");
    JsonReader reader;
    const JsonValue v = reader.objectWithData(std::string_view(w.text()));
    ASSERT_TRUE(v.isObject());
    EXPECT_EQ(v["text"].string(), QString::fromUtf8("a\"b\\c\n\t\x01/中"));
    EXPECT_EQ(v["big"].toInt64(), 9223372036854775807);
}

TEST(JsonWriterTest, InvalidUtf8BecomesReplacementCharacter) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each ill-formed byte gets its own replacement: the overlong pair gives two, the three-byte
    // surrogate gives three, and the cut-short sequence gives two. A valid four-byte sequence is
    // copied unchanged.
    const std::vector<Case> cases = {
        {"a\xFFz", "\"a\xEF\xBF\xBDz\""},             // stray byte
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong "/"
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
        {"\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut short
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji stays
    };
    for (const auto& c : cases) {
        JsonWriter w;
        w.value(c.in);
        EXPECT_EQ(w.text(), c.out);
    }
}

// Writing a value inside an object without a key, or closing an array with endObject, must abort
// with a message naming the problem.
TEST(JsonWriterDeathTest, MisuseIsAProgrammingError) {
    EXPECT_DEATH(
        {
            JsonWriter w;
            w.beginObject().value("no key");
        },
        "key");
    EXPECT_DEATH(
        {
            JsonWriter w;
            w.beginArray().endObject();
        },
        "balanced");
}

}  // namespace

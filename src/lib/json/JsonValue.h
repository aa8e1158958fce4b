#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct JsonNode;
struct JsonDocumentStorage;

// A decimal number as the reader keeps it: either mantissa × 10^exponent with a sign, or, for
// integer literals of 19 or more digits, the literal's own text.
struct JsonDecimal {
    uint64_t mantissa = 0;
    int32_t exponent = 0;
    bool negative = false;
    std::string literal;  // non-empty only for literals of 19 or more digits

    double toDouble() const;
};

// A read-only handle on one value of a parsed document. Handles share ownership of the document,
// so a handle stays valid after the reader and other handles are gone. A default-constructed
// handle is "no value" (an absent member, a failed parse): every accessor on it answers the
// neutral value (false, 0, empty).
class JsonValue {
public:
    enum class Type { None, Null, Bool, Unsigned, Signed, Decimal, String, Array, Object };

    JsonValue() = default;

    Type type() const;
    bool isValid() const { return node_ != nullptr; }
    explicit operator bool() const { return isValid(); }

    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isNumber() const;
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }

    // Exact accessors: meaningful only for the matching type.
    bool boolean() const;
    uint64_t unsignedValue() const;
    int64_t signedValue() const;
    JsonDecimal decimal() const;
    std::string_view stringView() const;  // UTF-8
    QString string() const;

    // Lenient conversions for reply members that arrive as numbers or as numeric text: a number
    // converts (decimals truncate); a string is read like a C integer prefix ("42abc" → 42,
    // "abc" → 0) and clamps at the type's range; anything else gives 0.
    int64_t toInt64() const;
    int32_t toInt32() const;
    double toDouble() const;
    // Text of a string, or the decimal text of a number; empty for anything else.
    QString toText() const;

    // Arrays and objects: number of elements or members.
    size_t size() const;
    // Array element; "no value" when out of range or not an array.
    JsonValue at(size_t index) const;
    // Object member; "no value" when absent or not an object.
    JsonValue operator[](std::string_view key) const;
    bool contains(std::string_view key) const { return (*this)[key].isValid(); }
    // Object members by position, in document order (after repeated keys were merged).
    std::string_view keyAt(size_t index) const;
    JsonValue valueAt(size_t index) const;

private:
    friend class JsonReader;
    JsonValue(std::shared_ptr<const JsonDocumentStorage> document, const JsonNode* node)
        : document_(std::move(document)), node_(node) {}

    std::shared_ptr<const JsonDocumentStorage> document_;
    const JsonNode* node_ = nullptr;
};

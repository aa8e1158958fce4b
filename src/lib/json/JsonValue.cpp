/*
 * Implements the read-only accessors of JsonValue over JsonNode trees held in a shared
 * JsonDocumentStorage. Each accessor starts from type(), which reports None for a null node, so a
 * default handle falls through to the neutral value. A decimal node comes in one of two shapes: a
 * mantissa in u with an exponent and a kNegative flag, or, when kLiteral is set, the literal's own
 * text, which splitLiteral reduces to digits and a power of ten. An object keeps its children as
 * alternating key and value nodes. When kIndexed is set, a header node after the last pair holds a
 * probe table of 1-based member numbers. Child handles copy document_, so they keep the storage
 * alive.
 */
#include "lib/json/JsonValue.h"

#include "lib/json/JsonDocumentStorage.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// The integer part of digits × 10^exponent, as a magnitude; saturates at the uint64 range.
uint64_t truncatedMagnitude(std::string_view digits, int64_t exponent) {
    // Leading zeros are stripped so that integerDigits counts the digits left of the decimal
    // point. For example, "12345" with exponent -2 gives 3 digits and the result 123, while "12"
    // with exponent 2 gives 4 digits, the missing two read as 0, and the result 1200.
    size_t first = 0;
    while (first < digits.size() && digits[first] == '0') ++first;
    digits.remove_prefix(first);
    if (digits.empty()) return 0;
    const int64_t integerDigits = int64_t(digits.size()) + exponent;
    if (integerDigits <= 0) return 0;
    // The uint64 maximum has 20 digits, so any more than that saturates without looping.
    if (integerDigits > 20) return std::numeric_limits<uint64_t>::max();
    uint64_t value = 0;
    for (int64_t k = 0; k < integerDigits; ++k) {
        const unsigned d = k < int64_t(digits.size()) ? unsigned(digits[size_t(k)] - '0') : 0;
        // This checks before multiplying, so a 20-digit value past the range saturates instead of
        // wrapping.
        if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::numeric_limits<uint64_t>::max();
        value = value * 10 + d;
    }
    return value;
}

int64_t clampSigned(uint64_t magnitude, bool negative) {
    // uint64(kInt64Max) + 1 is the magnitude of kInt64Min, and negating it as int64 would
    // overflow, so that magnitude and anything larger map straight to kInt64Min.
    if (negative) return magnitude >= uint64_t(kInt64Max) + 1 ? kInt64Min : -int64_t(magnitude);
    return magnitude > uint64_t(kInt64Max) ? kInt64Max : int64_t(magnitude);
}

// Splits a number literal into its sign, significant digits and power of ten.
void splitLiteral(std::string_view text, bool* negative, std::string* digits, int64_t* exponent) {
    // Each fraction digit lowers the exponent by one. For example, "-1.25e3" gives negative,
    // digits "125" and exponent -2 + 3 = 1, which is 1250.
    size_t k = 0;
    *negative = false;
    *exponent = 0;
    if (k < text.size() && text[k] == '-') {
        *negative = true;
        ++k;
    }
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') digits->push_back(text[k++]);
    if (k < text.size() && text[k] == '.') {
        ++k;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
            digits->push_back(text[k++]);
            --*exponent;
        }
    }
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
        ++k;
        bool negativeExponent = false;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) negativeExponent = text[k++] == '-';
        int64_t e = 0;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
            // Exponent digits stop accumulating once e passes 10^10, which keeps e bounded. Such
            // an exponent already saturates or truncates the magnitude, so the lost digits change
            // nothing.
            if (e < 10000000000) e = e * 10 + (text[k] - '0');
            ++k;
        }
        *exponent += negativeExponent ? -e : e;
    }
}

int64_t decimalToInt64(const JsonNode& node) {
    if (node.flags & JsonNode::kLiteral) {
        bool negative;
        std::string digits;
        int64_t exponent;
        splitLiteral(std::string_view(node.text, node.length), &negative, &digits, &exponent);
        return clampSigned(truncatedMagnitude(digits, exponent), negative);
    }
    // A non-literal decimal goes through the same digit path, using the decimal text of its
    // mantissa.
    const std::string digits = std::to_string(node.u);
    return clampSigned(truncatedMagnitude(digits, node.exponent), node.flags & JsonNode::kNegative);
}

bool keyEquals(const JsonNode& k, std::string_view key) {
    // For an empty key only the length decides, and memcmp is not called.
    return k.length == key.size() && (key.empty() || std::memcmp(k.text, key.data(), key.size()) == 0);
}

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads text the way C's strtoll reads base 10: leading white space, an optional sign, then as
// many digits as there are; no digits gives 0, and values past the range clamp to it.
int64_t integerPrefix(std::string_view text) {
    size_t k = 0;
    while (k < text.size() && isCSpace(text[k])) ++k;
    bool negative = false;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
    uint64_t magnitude = 0;
    // The limit is 2^63, the largest magnitude clampSigned distinguishes. Growth past it sticks at
    // the limit, so "-9223372036854775808" gives kInt64Min and any longer digit run clamps.
    const uint64_t limit = uint64_t(kInt64Max) + 1;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
        const unsigned d = unsigned(text[k++] - '0');
        if (magnitude <= (limit - d) / 10) magnitude = magnitude * 10 + d;
        else magnitude = limit;
    }
    return clampSigned(magnitude, negative);
}

// Reads text the way C's strtod does, whatever locale the process runs in.
double doublePrefix(std::string_view text) {
    // The C locale is created once, so strtod_l always takes '.' as the decimal separator,
    // whatever setlocale chose.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod_l needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string copy(text);
    const double value = strtod_l(copy.c_str(), nullptr, cLocale);
    // strtod reads "nan" as a number; no JSON number is one, and a NaN time or size compares
    // false with everything and does not survive the store (SQLite keeps it as NULL).
    return std::isnan(value) ? 0.0 : value;
}

// Plain decimal text of sign × digits × 10^exponent, without trailing fraction zeros.
QString decimalText(std::string digits, int64_t exponent, bool negative) {
    size_t first = 0;
    while (first + 1 < digits.size() && digits[first] == '0') ++first;
    digits.erase(0, first);
    // Trailing fraction zeros are dropped, each one raising the exponent. For example, "1500" with
    // exponent -3 becomes "15" with -1, which renders as "1.5".
    while (exponent < 0 && digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // Zero renders as "0" at any exponent, without a minus sign.
    if (digits == "0") return QStringLiteral("0");
    std::string out = negative ? "-" : "";
    // For example, digits "15" with exponent 100 render as "15e100".
    if (exponent > 64 || exponent < -64) {
        // Far from the decimal point a plain rendering would be mostly zeros.
        out += digits + "e" + std::to_string(exponent);
    } else if (exponent >= 0) {
        out += digits + std::string(size_t(exponent), '0');
    } else {
        const size_t fraction = size_t(-exponent);
        if (fraction < digits.size()) {
            out += digits.substr(0, digits.size() - fraction) + "." + digits.substr(digits.size() - fraction);
        } else {
            // For example, digits "5" with exponent -3 render as "0.005".
            out += "0." + std::string(fraction - digits.size(), '0') + digits;
        }
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

}  // namespace

double JsonDecimal::toDouble() const {
    // The literal text carries its own sign. The other path parses "mantissa e exponent" and
    // applies the sign afterwards, so mantissa 125 with exponent -2 reads "125e-2", which is 1.25.
    if (!literal.empty()) return doublePrefix(literal);
    const double value = doublePrefix(std::to_string(mantissa) + "e" + std::to_string(exponent));
    return negative ? -value : value;
}

JsonValue::Type JsonValue::type() const {
    return node_ ? node_->kind() : Type::None;
}

bool JsonValue::isNumber() const {
    const Type t = type();
    return t == Type::Unsigned || t == Type::Signed || t == Type::Decimal;
}

bool JsonValue::boolean() const {
    return type() == Type::Bool && node_->boolean;
}

uint64_t JsonValue::unsignedValue() const {
    return type() == Type::Unsigned ? node_->u : 0;
}

int64_t JsonValue::signedValue() const {
    return type() == Type::Signed ? node_->i : 0;
}

JsonDecimal JsonValue::decimal() const {
    JsonDecimal d;
    if (type() != Type::Decimal) return d;
    d.negative = node_->flags & JsonNode::kNegative;
    if (node_->flags & JsonNode::kLiteral) {
        d.literal.assign(node_->text, node_->length);
    } else {
        d.mantissa = node_->u;
        d.exponent = node_->exponent;
    }
    return d;
}

std::string_view JsonValue::stringView() const {
    if (type() != Type::String) return {};
    return std::string_view(node_->text, node_->length);
}

QString JsonValue::string() const {
    if (type() != Type::String) return {};
    return QString::fromUtf8(node_->text, qsizetype(node_->length));
}

int64_t JsonValue::toInt64() const {
    switch (type()) {
    // Unsigned values above INT64_MAX clamp to INT64_MAX.
    case Type::Unsigned: return clampSigned(node_->u, false);
    case Type::Signed: return node_->i;
    // Decimals truncate toward zero: -1.9 gives -1.
    case Type::Decimal: return decimalToInt64(*node_);
    case Type::String: return integerPrefix(std::string_view(node_->text, node_->length));
    default: return 0;
    }
}

int32_t JsonValue::toInt32() const {
    const int64_t v = toInt64();
    // The 64-bit result is clamped into the int32 range, never wrapped.
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

double JsonValue::toDouble() const {
    switch (type()) {
    // Unsigned and signed values with more than 53 significant bits round to the nearest double.
    case Type::Unsigned: return double(node_->u);
    case Type::Signed: return double(node_->i);
    case Type::Decimal: return decimal().toDouble();
    case Type::String: return doublePrefix(std::string_view(node_->text, node_->length));
    default: return 0;
    }
}

QString JsonValue::toText() const {
    switch (type()) {
    case Type::String: return string();
    case Type::Unsigned: return QString::number(node_->u);
    case Type::Signed: return QString::number(node_->i);
    case Type::Decimal: {
        if (node_->flags & JsonNode::kLiteral) {
            bool negative;
            std::string digits;
            int64_t exponent;
            // A literal is split into digits first, so its text is rendered in the same normalized
            // form as a mantissa and exponent.
            splitLiteral(std::string_view(node_->text, node_->length), &negative, &digits, &exponent);
            return decimalText(std::move(digits), exponent, negative);
        }
        return decimalText(std::to_string(node_->u), node_->exponent, node_->flags & JsonNode::kNegative);
    }
    default: return {};
    }
}

size_t JsonValue::size() const {
    const Type t = type();
    // For an object, length counts pairs, so its children span 2 × length nodes.
    return t == Type::Array || t == Type::Object ? node_->length : 0;
}

JsonValue JsonValue::at(size_t index) const {
    if (type() != Type::Array || index >= node_->length) return {};
    return JsonValue(document_, &node_->children[index]);
}

JsonValue JsonValue::operator[](std::string_view key) const {
    if (type() != Type::Object) return {};
    const JsonNode* members = node_->children;
    const uint32_t count = node_->length;
    // For an indexed object, header.length masks the hash into a slot, and probing moves to the
    // next slot, wrapping by the same mask.
    if (node_->flags & JsonNode::kIndexed) {
        const JsonNode& header = members[2 * size_t(count)];
        const uint32_t mask = header.length;
        uint32_t slot = uint32_t(JsonDocumentStorage::hashKey(key.data(), key.size())) & mask;
        // A zero entry ends the probe, which means the key is absent. Entry n points to the pair
        // at children 2(n-1) and 2(n-1)+1.
        while (const uint32_t entry = header.table[slot]) {
            const JsonNode& k = members[2 * size_t(entry - 1)];
            if (keyEquals(k, key)) return JsonValue(document_, &members[2 * size_t(entry - 1) + 1]);
            slot = (slot + 1) & mask;
        }
        return {};
    }
    // Without an index, the members are scanned in order and the first matching key wins.
    for (uint32_t m = 0; m < count; ++m) {
        const JsonNode& k = members[2 * size_t(m)];
        if (keyEquals(k, key)) return JsonValue(document_, &members[2 * size_t(m) + 1]);
    }
    return {};
}

std::string_view JsonValue::keyAt(size_t index) const {
    if (type() != Type::Object || index >= node_->length) return {};
    // Keys sit at even child positions, and the value of pair index is at the next position.
    const JsonNode& k = node_->children[2 * index];
    return std::string_view(k.text, k.length);
}

JsonValue JsonValue::valueAt(size_t index) const {
    if (type() != Type::Object || index >= node_->length) return {};
    return JsonValue(document_, &node_->children[2 * index + 1]);
}

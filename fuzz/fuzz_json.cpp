// Feeds arbitrary bytes to the JSON reader. A refused document must leave an error text; an
// accepted one is walked through every accessor, its strings must be valid UTF-8, and writing it
// back out as JSON and reading that again must give the same tree.
#include "lib/json/JsonReader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Prints the property's text before aborting, so a crash file names the check that failed.
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_json: %s\n", what);
        std::abort();
    }
}

void writeString(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Writes compact JSON with no blanks, and object members in their stored positions, so two trees
// give the same text only if their types, order and values agree.
void write(std::string& out, const JsonValue& v) {
    switch (v.type()) {
    case JsonValue::Type::Null: out += "null"; break;
    case JsonValue::Type::Bool: out += v.boolean() ? "true" : "false"; break;
    case JsonValue::Type::Unsigned: out += std::to_string(v.unsignedValue()); break;
    case JsonValue::Type::Signed:
        // Signed integers come from literals with a minus sign; -0 must stay signed.
        out += v.signedValue() == 0 ? "-0" : std::to_string(v.signedValue());
        break;
    case JsonValue::Type::Decimal: {
        const JsonDecimal d = v.decimal();
        // A decimal that kept its literal is written as that literal. Otherwise it is rebuilt from
        // its parts: negative, mantissa 15 and exponent -1 give "-15e-1".
        if (!d.literal.empty()) {
            out += d.literal;
        } else {
            out += d.negative ? "-" : "";
            out += std::to_string(d.mantissa) + "e" + std::to_string(d.exponent);
        }
        break;
    }
    case JsonValue::Type::String: writeString(out, v.stringView()); break;
    case JsonValue::Type::Array:
        out += '[';
        for (size_t k = 0; k < v.size(); ++k) {
            if (k) out += ',';
            write(out, v.at(k));
        }
        out += ']';
        break;
    case JsonValue::Type::Object:
        out += '{';
        for (size_t k = 0; k < v.size(); ++k) {
            if (k) out += ',';
            writeString(out, v.keyAt(k));
            out += ':';
            write(out, v.valueAt(k));
        }
        out += '}';
        break;
    case JsonValue::Type::None: require(false, "a child without a value"); break;
    }
}

// Recurses into every array element and object member, so each accessor check reaches the whole
// tree.
void walk(const JsonValue& v) {
    // The lenient conversions must be defined for every value.
    (void)v.toInt64();
    (void)v.toInt32();
    (void)v.toDouble();
    (void)v.toText();
    if (v.isString()) {
        const std::string_view s = v.stringView();
        // Decoding into QString replaces invalid UTF-8, which changes the bytes or the length. Any
        // mismatch after encoding back therefore means the reader let an invalid sequence through.
        const QByteArray back = QString::fromUtf8(s.data(), qsizetype(s.size())).toUtf8();
        require(back.size() == qsizetype(s.size()) && std::string_view(back.constData(), size_t(back.size())) == s,
                "a string that is not valid UTF-8");
    }
    if (v.isArray()) {
        for (size_t k = 0; k < v.size(); ++k) walk(v.at(k));
        // Index size() is one past the last element, and it must yield an invalid value rather
        // than read out of range.
        require(!v.at(v.size()).isValid(), "an element past the end");
    }
    if (v.isObject()) {
        for (size_t k = 0; k < v.size(); ++k) {
            const std::string_view key = v.keyAt(k);
            const JsonValue member = v[key];
            require(member.isValid(), "a listed key that cannot be found");
            // Only the types are compared, not the values.
            require(member.type() == v.valueAt(k).type(), "look-up and position disagree");
            walk(member);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JsonReader reader;
    const JsonValue root = reader.objectWithData(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!root) {
        require(!reader.error().isEmpty(), "a refused document without an error text");
        return 0;
    }
    require(reader.error().isEmpty(), "an accepted document with an error text");
    // An accepted document must have an array or an object at the top.
    require(root.isArray() || root.isObject(), "a bare top-level value");
    walk(root);

    // The first write normalises the input text. Reading it again and writing once more must give
    // identical text, so the reader and the writer agree on every value.
    std::string first;
    write(first, root);
    JsonReader again;
    const JsonValue copy = again.objectWithData(std::string_view(first));
    require(copy.isValid(), "the written form of an accepted tree was refused");
    std::string second;
    write(second, copy);
    require(first == second, "reading the written form gave another tree");
    return 0;
}

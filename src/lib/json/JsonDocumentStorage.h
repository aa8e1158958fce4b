#pragma once

#include "lib/json/JsonValue.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One value of a parsed document, 16 bytes. Strings point into the document's own copy of the
// input (escapes were resolved in place there), containers point at a contiguous run of nodes in
// the document's arena. An object of n members holds 2n nodes: key, value, key, value, ...
// Large objects also carry a hash index of their keys (see kIndexed) so that member look-up stays
// cheap however many members a reply has.
struct JsonNode {
    enum Flags : uint8_t {
        kNegative = 1,  // decimal: the number is negative
        kLiteral = 2,   // decimal: kept as the literal's own text (19 or more digits)
        kIndexed = 4,   // object: children[2 * length] is an index header node
    };

    uint8_t type;  // a JsonValue::Type
    uint8_t flags;
    uint16_t reserved;
    union {
        uint32_t length;   // string and literal bytes, array elements, object members
        int32_t exponent;  // decimal (not literal): power of ten applied to the mantissa
    };
    union {
        bool boolean;
        uint64_t u;  // unsigned integer, decimal mantissa
        int64_t i;   // signed integer
        const char* text;          // string bytes, decimal literal text
        const JsonNode* children;  // array elements, object keys and values
        const uint32_t* table;     // index header: hash slots (member index + 1, 0 = empty)
    };

    JsonValue::Type kind() const { return static_cast<JsonValue::Type>(type); }
};

static_assert(sizeof(JsonNode) == 16, "JsonNode is meant to stay two words");

// Everything a parsed document owns: the input copy its strings point into, and the node arena.
// Immutable once the reader hands it out, so any number of threads may read it.
struct JsonDocumentStorage {
    std::unique_ptr<char[]> text;
    std::vector<std::unique_ptr<JsonNode[]>> blocks;
    std::vector<std::unique_ptr<uint32_t[]>> tables;
    JsonNode root{};

    // Hash used for the key index of large objects; the reader and look-ups must agree on it.
    static uint64_t hashKey(const char* data, size_t size) {
        uint64_t h = 14695981039346656037ull;
        for (size_t k = 0; k < size; ++k) {
            h ^= static_cast<unsigned char>(data[k]);
            h *= 1099511628211ull;
        }
        return h;
    }
};

/*
 * Builds one compact JSON document in out_. The begin and end calls push and pop the parallel
 * stack_ and hasItem_ vectors, key() writes the separator and the quoted name and sets
 * keyPending_, and every value path first passes through beforeValue, which checks the
 * one-top-level-value and key-before-value rules with PARCELO_CHECK. Strings go through
 * appendQuoted, which escapes ASCII controls and replaces each invalid UTF-8 byte with U+FFFD.
 */
#include "JsonWriter.h"

#include "lib/core/Check.h"

namespace {
// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid (overlong
// forms, surrogates and values above U+10FFFF included).
size_t validSequenceLength(std::string_view text, size_t i) {
    // Reads bytes as unsigned so that the masks below see 0x80..0xFF rather than negative chars.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    // The lead byte's top bits give the length. For example, with E2 82 AC, 0xE2 gives n=3 and
    // cp=2, the two continuation bytes make cp 0x20AC, and the function returns 3.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        // A continuation byte (10xxxxxx) or 0xF8..0xFF cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, so no read goes past it.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms, whose value would fit a shorter encoding. For example, C0 80 decodes
    // to 0 with n=2.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}
}  // namespace

void JsonWriter::appendQuoted(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = validSequenceLength(text, i);
            // Only one byte is skipped, so each following continuation byte is tested as a lead
            // byte and fails on its own. Every stray byte therefore becomes one U+FFFD.
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

void JsonWriter::beforeValue() {
    if (stack_.empty()) {
        PARCELO_CHECK(out_.empty(), "one top-level JSON value");
        return;
    }
    // Inside an object, key() has already written the comma, so a value only consumes the pending
    // key.
    if (stack_.back() == Frame::Object) {
        PARCELO_CHECK(keyPending_, "JSON object member needs a key");
        keyPending_ = false;
        return;
    }
    // Array items get a comma before every item except the first; hasItem_.back() tracks the
    // innermost frame.
    if (hasItem_.back()) out_.push_back(',');
    hasItem_.back() = true;
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    out_.push_back('{');
    stack_.push_back(Frame::Object);
    hasItem_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    // Closing an object right after key(), with no value given, fails this check.
    PARCELO_CHECK(!stack_.empty() && stack_.back() == Frame::Object && !keyPending_, "balanced JSON object");
    out_.push_back('}');
    stack_.pop_back();
    hasItem_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_.push_back('[');
    stack_.push_back(Frame::Array);
    hasItem_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    PARCELO_CHECK(!stack_.empty() && stack_.back() == Frame::Array, "balanced JSON array");
    out_.push_back(']');
    stack_.pop_back();
    hasItem_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    // In an object the key, not the value, starts each member, so the comma is written here.
    PARCELO_CHECK(!stack_.empty() && stack_.back() == Frame::Object && !keyPending_, "JSON key inside an object");
    if (hasItem_.back()) out_.push_back(',');
    hasItem_.back() = true;
    appendQuoted(out_, name);
    out_.push_back(':');
    keyPending_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    appendQuoted(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

// The text is appended unchecked, so the caller must pass exactly one complete JSON value for the
// document to stay valid.
JsonWriter& JsonWriter::raw(std::string_view json) {
    beforeValue();
    out_.append(json);
    return *this;
}

#pragma once

#include <QString>

#include <cstddef>

// Replaces HTML character references in message text by their characters. A reference runs from
// "&" to the next ";" and is 4 to 10 characters long including both: "&#" + decimal digits,
// "&#x" or "&#X" + hexadecimal digits (value 1 to 65534), or one of the named references of
// HTML 4.01 plus "&apos;". Anything else stays as it is. References are found in the text as
// received, so a decoded "&" never starts another reference ("&amp;lt;" gives "&lt;").
class HtmlEntityDecoder {
public:
    static QString decode(const QString& text);

    // The named references: name without "&" and ";" → UTF-16 code unit.
    struct NamedReference {
        const char* name;
        char16_t character;
    };
    static const NamedReference* namedReferences(size_t* count);
};

#pragma once

#include <QString>

// Digest and escaping helpers of the request signing.
class Tools {
public:
    // MD5 of the UTF-8 bytes of `text` as 32 lower-case hexadecimal digits.
    static QString MD5Encode(const QString& text);
    // Percent-escapes the UTF-8 bytes of `text` for use as a query value: only ASCII letters,
    // digits, "-", ".", "_" and "~" stay as they are; every other byte becomes "%" and two
    // upper-case hexadecimal digits.
    static QString filterCharacterForUrlParam(const QString& text);
};

// Character-reference decoding of received message texts, against a plain forward scan written
// here from the rule: a reference runs from "&" to the next ";", is 4 to 10 characters long, and is
// "&#" + decimal digits, "&#x"/"&#X" + hexadecimal digits (1 to 65534, no surrogate half) or a
// known name. Besides agreeing with that scan, decoding never lengthens a text, leaves a text
// without "&" alone, never makes a lone surrogate, and decoding twice changes nothing when no
// decoded character can help form a new reference.
#include "protocol/HtmlEntityDecoder.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

const QHash<QString, char16_t>& names() {
    static const QHash<QString, char16_t> table = [] {
        QHash<QString, char16_t> t;
        size_t count = 0;
        const auto* entries = HtmlEntityDecoder::namedReferences(&count);
        for (size_t i = 0; i < count; ++i) t.insert(QString::fromLatin1(entries[i].name), entries[i].character);
        return t;
    }();
    return table;
}

// The character of a reference body (between "&" and ";"), or 0.
char16_t oracleResolve(const QString& body) {
    if (body.size() >= 2 && body[0] == u'#') {
        int base = 10;
        qsizetype start = 1;
        if (body[1] == u'x' || body[1] == u'X') {
            base = 16;
            start = 2;
        }
        if (start >= body.size()) return 0;
        // At most 8 digits fit in a 10-character reference, so 64 bits never overflow.
        uint64_t value = 0;
        for (qsizetype i = start; i < body.size(); ++i) {
            const char16_t c = body[i].unicode();
            int digit;
            if (c >= u'0' && c <= u'9') digit = c - u'0';
            else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
            else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
            else return 0;
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        }
        if (value < 1 || value > 65534 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
        return static_cast<char16_t>(value);
    }
    return names().value(body, 0);
}

// Forward scan; `decoded` collects every character that replaced a reference.
QString oracleDecode(const QString& text, QString* decoded) {
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'&') {
            // A reference is at most 10 characters: its ";" lies within the next 9.
            qsizetype semicolon = -1;
            for (qsizetype j = i + 1; j < text.size() && j <= i + 9; ++j)
                if (text[j] == u';') {
                    semicolon = j;
                    break;
                }
            const qsizetype length = semicolon < 0 ? 0 : semicolon - i + 1;
            if (length >= 4 && length <= 10) {
                const char16_t c = oracleResolve(text.mid(i + 1, length - 2));
                if (c != 0) {
                    out.append(QChar(c));
                    decoded->append(QChar(c));
                    i = semicolon + 1;
                    continue;
                }
            }
        }
        out.append(text[i]);
        ++i;
    }
    return out;
}

bool hasLoneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return true;
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// A decoded character that could become part of a reference in a second pass.
bool mayFormReference(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'#' ||
           u == u'&' || u == u';';
}

void check(const QString& text) {
    const QString out = HtmlEntityDecoder::decode(text);
    require(out.size() <= text.size());
    if (!text.contains(u'&') || !text.contains(u';')) require(out == text);
    QString decoded;
    require(out == oracleDecode(text, &decoded));
    if (!hasLoneSurrogate(text)) require(!hasLoneSurrogate(out));
    bool stable = true;
    for (QChar c : decoded) stable = stable && !mayFormReference(c);
    if (stable) require(HtmlEntityDecoder::decode(out) == out);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text as a reply carries it (UTF-8), and the same bytes as raw UTF-16 code units, which
    // reach lone surrogates and NUL that valid UTF-8 never gives.
    check(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (size >= 2) {
        QString units(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
        std::memcpy(units.data(), data, (size / 2) * 2);
        check(units);
    }
    return 0;
}

#include "ContentType.h"

#include <QMimeDatabase>
#include <QString>

#include <array>

namespace {
// tchar of HTTP: visible ASCII except separators.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

size_t token(std::string_view s, size_t pos) {
    size_t end = pos;
    while (end < s.size() && isTokenChar(s[end])) ++end;
    return end;
}

size_t spaces(std::string_view s, size_t pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    return pos;
}

constexpr size_t kMaxTypeLength = 127;
}  // namespace

std::optional<std::string> ContentType::canonical(std::string_view s) {
    if (s.size() > 512) return std::nullopt;
    size_t pos = spaces(s, 0);
    const size_t typeEnd = token(s, pos);
    if (typeEnd == pos || typeEnd >= s.size() || s[typeEnd] != '/') return std::nullopt;
    const size_t subEnd = token(s, typeEnd + 1);
    if (subEnd == typeEnd + 1) return std::nullopt;
    std::string type(s.substr(pos, subEnd - pos));
    if (type.size() > kMaxTypeLength) return std::nullopt;
    pos = spaces(s, subEnd);
    while (pos < s.size()) {
        if (s[pos] != ';') return std::nullopt;
        pos = spaces(s, pos + 1);
        const size_t nameEnd = token(s, pos);
        if (nameEnd == pos || nameEnd >= s.size() || s[nameEnd] != '=') return std::nullopt;
        pos = nameEnd + 1;
        if (pos < s.size() && s[pos] == '"') {
            ++pos;
            while (pos < s.size() && s[pos] != '"') {
                // A backslash quotes the next character, which must be one a quoted string may
                // hold as it is: no control characters either way.
                if (s[pos] == '\\' && ++pos == s.size()) return std::nullopt;
                const unsigned char c = static_cast<unsigned char>(s[pos]);
                if ((c < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
                ++pos;
            }
            if (pos >= s.size()) return std::nullopt;
            ++pos;
        } else {
            const size_t valueEnd = token(s, pos);
            if (valueEnd == pos) return std::nullopt;
            pos = valueEnd;
        }
        pos = spaces(s, pos);
    }
    for (char& c : type)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return type;
}

std::string ContentType::forUpload(std::string_view declared, const std::string& fileName) {
    if (auto type = canonical(declared); type && *type != "application/octet-stream") return *type;
    // Qt's MIME database runs off its data on some names with NUL characters before the
    // extension: a name with control characters says nothing about the type anyway.
    for (char c : fileName)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "application/octet-stream";
    const QString byName =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(fileName), QMimeDatabase::MatchExtension).name();
    if (auto type = canonical(byName.toStdString())) return *type;
    return "application/octet-stream";
}

bool ContentType::servedInline(const std::string& type) {
    // Pictures, sound, video and documents a browser shows without running anything of ours.
    // No HTML, no SVG (it carries script), no XML.
    static constexpr std::array<std::string_view, 19> kInline = {
        "image/jpeg", "image/png",  "image/gif",  "image/webp", "image/bmp",       "text/plain",
        "application/pdf", "audio/mpeg", "audio/mp4", "audio/aac", "audio/ogg", "audio/wav",
        "audio/x-wav", "audio/webm", "audio/flac", "video/mp4", "video/webm", "video/ogg", "video/quicktime"};
    for (std::string_view t : kInline)
        if (t == type) return true;
    return false;
}

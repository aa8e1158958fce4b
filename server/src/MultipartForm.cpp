/*
 * Parses a multipart/form-data body in one pass over the text. boundaryOf takes the boundary from
 * the Content-Type. parse then walks the delimiter lines, reads each part's headers up to a blank
 * line, and takes the part's data up to the next line that starts with the delimiter. find and
 * value look parts up by name afterwards. Any malformed step makes parse return nullopt for the
 * whole form, never a partial one.
 */
#include "MultipartForm.h"

#include <algorithm>
#include <cctype>

namespace {
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A trailing '\r' is stripped as well, so CRLF lines trim the same way as LF lines.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The value of `param` (name="value" or name=value) in a header value such as Content-Disposition.
std::optional<std::string> headerParam(std::string_view header, std::string_view param) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t semi = header.find(';', pos);
        // A quoted value may hold ";": skip to the closing quote before looking for the next ";".
        const size_t eq = header.find('=', pos);
        if (eq != std::string_view::npos && (semi == std::string_view::npos || eq < semi)) {
            // The key is lowercased before the comparison, so callers must pass param in
            // lowercase. A segment with no '=', such as form-data, is skipped.
            const std::string key = lowerAscii(trim(header.substr(pos, eq - pos)));
            size_t v = eq + 1;
            while (v < header.size() && header[v] == ' ') ++v;
            std::string value;
            // Inside quotes, a backslash takes the next character literally, so "a\"b" yields a"b.
            // An unterminated quote runs to the end of the header.
            if (v < header.size() && header[v] == '"') {
                size_t end = v + 1;
                while (end < header.size() && header[end] != '"') {
                    if (header[end] == '\\' && end + 1 < header.size()) ++end;
                    value.push_back(header[end]);
                    ++end;
                }
                // The search for ';' starts after the closing quote, so a ';' inside a quoted
                // value does not split it.
                semi = header.find(';', end);
            } else {
                value = std::string(trim(header.substr(v, semi == std::string_view::npos ? std::string_view::npos : semi - v)));
            }
            if (key == param) return value;
        }
        if (semi == std::string_view::npos) break;
        pos = semi + 1;
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::string> MultipartForm::headerParameter(std::string_view header, std::string_view param) {
    return headerParam(header, param);
}

std::optional<std::string> MultipartForm::boundaryOf(std::string_view contentType) {
    // The media type is compared case-insensitively, ignoring any parameters.
    const std::string type = lowerAscii(trim(contentType.substr(0, contentType.find(';'))));
    if (type != "multipart/form-data") return std::nullopt;
    auto boundary = headerParam(contentType, "boundary");
    // An empty boundary or one longer than 200 characters is refused.
    if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
    return boundary;
}

std::optional<MultipartForm> MultipartForm::parse(std::string_view body, std::string_view contentType, size_t maxParts) {
    const auto boundary = boundaryOf(contentType);
    if (!boundary) return std::nullopt;
    const std::string delimiter = "--" + *boundary;

    MultipartForm form;
    // The first delimiter opens the body (a preamble before it is allowed and ignored).
    size_t pos;
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = delimiter.size();
    } else {
        // Searching for "\n" plus the delimiter means a boundary only counts at the start of a
        // line. pos is set just past it.
        const size_t first = body.find("\n" + delimiter);
        if (first == std::string_view::npos) return std::nullopt;
        pos = first + 1 + delimiter.size();
    }
    for (;;) {
        // A "--" right after a delimiter closes the body; anything after it is ignored.
        if (body.substr(pos, 2) == "--") return form;  // closing delimiter
        // Rest of the delimiter line.
        const size_t lineEnd = body.find('\n', pos);
        if (lineEnd == std::string_view::npos) return std::nullopt;
        pos = lineEnd + 1;

        Part part;
        bool named = false;
        // Headers up to an empty line.
        for (;;) {
            const size_t end = body.find('\n', pos);
            if (end == std::string_view::npos) return std::nullopt;
            std::string_view line = body.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = end + 1;
            // The empty line, with its '\r' already removed, ends the part's headers.
            if (line.empty()) break;
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            const std::string name = lowerAscii(trim(line.substr(0, colon)));
            const std::string_view value = trim(line.substr(colon + 1));
            if (name == "content-disposition") {
                if (auto n = headerParam(value, "name")) {
                    part.name = *n;
                    named = true;
                }
                if (auto f = headerParam(value, "filename")) {
                    part.fileName = *f;
                    part.hasFileName = true;
                }
            } else if (name == "content-type") {
                part.contentType = std::string(value);
            }
        }
        // A part with no name parameter rejects the whole form.
        if (!named) return std::nullopt;
        const size_t next = body.find("\n" + delimiter, pos);
        if (next == std::string_view::npos) return std::nullopt;
        size_t dataEnd = next;
        // Removing a '\r' before the delimiter makes CRLF and LF bodies end the same way. For
        // example, "abc\r\n--B" gives the data "abc".
        if (dataEnd > pos && body[dataEnd - 1] == '\r') --dataEnd;
        part.data = body.substr(pos, dataEnd - pos);
        form.parts_.push_back(std::move(part));
        // The check runs after the push, so exactly maxParts parts pass and one more fails. With
        // maxParts 0, only a body holding just the closing delimiter succeeds.
        if (form.parts_.size() > maxParts) return std::nullopt;
        // pos now sits right after the next delimiter, where the loop tests for "--" or the rest
        // of the line.
        pos = next + 1 + delimiter.size();
    }
}

const MultipartForm::Part* MultipartForm::find(std::string_view name) const {
    // The first part with the name wins; later parts with the same name are never returned.
    for (const auto& p : parts_)
        if (p.name == name) return &p;
    return nullptr;
}

std::optional<std::string> MultipartForm::value(std::string_view name) const {
    const Part* p = find(name);
    if (!p) return std::nullopt;
    // nullopt means no part has the name; a named part with empty data gives an empty string.
    return std::string(p->data);
}

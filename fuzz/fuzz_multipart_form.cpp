// The upload and feedback hosts' form parser. The first input byte picks the mode:
//  - even: the rest up to the first line feed is the Content-Type, the remainder the body, as a
//    client sends them. Parts must be views into the body, no more than the limit, and a form
//    written back from the parts it found (where their fields can be written) parses the same;
//  - odd: the rest is cut at NUL bytes into name, file name, content type and data of parts; the
//    form is written here (CR LF or bare LF lines) and must parse back to exactly those parts.
#include "MultipartForm.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

struct Field {
    std::string name, fileName, contentType;
    bool hasFileName = false;
    std::string data;
};

// Header values this writer can carry: one line, no quote or backslash, no outer blanks (the
// parser trims them), nothing the quoted form would need to escape.
bool writable(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '"' || c == '\\') return false;
    return true;
}
bool writableType(std::string_view text) {
    if (!writable(text) || text.empty()) return text.empty();
    const char first = text.front(), last = text.back();
    return first != ' ' && first != '\t' && last != ' ' && last != '\t';
}

std::string write(const std::vector<Field>& fields, const std::string& boundary, const char* eol) {
    std::string body = "preamble";
    body += eol;
    for (const Field& f : fields) {
        body += "--" + boundary + eol;
        body += "Content-Disposition: form-data; name=\"" + f.name + "\"";
        if (f.hasFileName) body += "; filename=\"" + f.fileName + "\"";
        body += eol;
        if (!f.contentType.empty()) body += "Content-Type: " + f.contentType + eol;
        body += eol;
        body += f.data;
        body += eol;
    }
    body += "--" + boundary + "--" + eol;
    return body;
}

void requireSame(const MultipartForm& form, const std::vector<Field>& fields) {
    require(form.parts().size() == fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& p = form.parts()[i];
        require(p.name == fields[i].name && p.hasFileName == fields[i].hasFileName);
        require(!p.hasFileName || p.fileName == fields[i].fileName);
        require(p.contentType == fields[i].contentType && p.data == fields[i].data);
    }
}

bool dataFits(const std::string& data, const std::string& boundary) {
    // A part's data can hold anything but a line that starts with the delimiter.
    return data.find("\n--" + boundary) == std::string::npos && (data.empty() || data.back() != '\r');
}

void rawMode(std::string_view input) {
    const size_t lf = input.find('\n');
    const std::string_view contentType = input.substr(0, lf);
    const std::string_view body = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
    const size_t maxParts = 8;
    const auto form = MultipartForm::parse(body, contentType, maxParts);
    const auto boundary = MultipartForm::boundaryOf(contentType);
    if (boundary) require(!boundary->empty() && boundary->size() <= 200);
    if (!form) return;
    require(boundary.has_value());
    require(form->parts().size() <= maxParts);
    std::vector<Field> fields;
    bool rewritable = true;
    for (const auto& p : form->parts()) {
        require(p.data.data() >= body.data() && p.data.data() + p.data.size() <= body.data() + body.size());
        const auto* first = form->find(p.name);
        require(first != nullptr && first->name == p.name);
        require(form->value(p.name) == std::string(first->data));
        fields.push_back({p.name, p.fileName, p.contentType, p.hasFileName, std::string(p.data)});
        rewritable = rewritable && writable(p.name) && writable(p.fileName) && writableType(p.contentType) &&
                     dataFits(fields.back().data, *boundary);
    }
    if (!rewritable) return;
    const std::string again = write(fields, *boundary, "\r\n");
    std::string quoted;
    for (char c : *boundary) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    const auto reparsed = MultipartForm::parse(again, "multipart/form-data; boundary=\"" + quoted + "\"", maxParts);
    require(reparsed.has_value());
    requireSame(*reparsed, fields);
}

void builtMode(std::string_view input, bool crlf) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at <= input.size() && pieces.size() < 4 * 6) {
        const size_t nul = input.find('\0', at);
        pieces.emplace_back(input.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
        if (nul == std::string_view::npos) break;
        at = nul + 1;
    }
    const std::string boundary = "----ParceloBoundary7MA4YWxkTrZu0gW";
    std::vector<Field> fields;
    for (size_t i = 0; i + 3 < pieces.size(); i += 4) {
        Field f{pieces[i], pieces[i + 1], pieces[i + 2], !pieces[i + 1].empty(), pieces[i + 3]};
        if (!writable(f.name) || !writable(f.fileName) || !writableType(f.contentType) || !dataFits(f.data, boundary))
            return;
        fields.push_back(std::move(f));
    }
    const std::string body = write(fields, boundary, crlf ? "\r\n" : "\n");
    const auto form = MultipartForm::parse(body, "multipart/form-data; boundary=" + boundary);
    require(form.has_value());
    requireSame(*form, fields);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) rawMode(rest);
    else builtMode(rest, data[0] & 2);
    return 0;
}

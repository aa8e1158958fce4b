// The upload routes' streaming form parser, fed the way a network feeds it: in pieces of any size.
// Input: the first byte seeds the cut points, the rest up to the first line feed is the boundary,
// the remainder the body. The body taken whole and the body taken in pieces must give the same
// verdict and the same form (fields, file name, type, size, digest), and once the forms are gone
// the spool folder must be empty again, whatever the body was.
#include "MultipartStream.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Names the failed property, so a crash file says which one broke.
#define require(condition) \
    do { \
        if (!(condition)) { \
            std::fprintf(stderr, "property failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort(); \
        } \
    } while (0)

constexpr int64_t kMaxFile = 4096;

const std::string& spoolDir() {
    static const std::string dir = [] {
        char name[] = "/tmp/fuzz-multipart-stream.XXXXXX";
        require(::mkdtemp(name) != nullptr);
        return std::string(name);
    }();
    return dir;
}

bool spoolIsEmpty() {
    DIR* dir = ::opendir(spoolDir().c_str());
    require(dir != nullptr);
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    ::closedir(dir);
    return empty;
}

struct Outcome {
    bool accepted = false;
    bool finished = false;
    int status = 0;
    std::shared_ptr<UploadForm> form;
};

template <class Feeder>
Outcome parse(const std::string& boundary, Feeder feed) {
    MultipartStream stream(boundary, spoolDir(), kMaxFile);
    Outcome out;
    out.accepted = feed(stream);
    if (out.accepted) out.finished = stream.finish();
    out.status = stream.failureStatus();
    if (out.accepted && out.finished) out.form = stream.take();
    return out;
}

void requireSameForm(const UploadForm& a, const UploadForm& b) {
    require(a.fields == b.fields);
    require(a.file.has_value() == b.file.has_value());
    if (!a.file) return;
    require(a.file->name == b.file->name);
    require(a.file->fileName == b.file->fileName);
    require(a.file->contentType == b.file->contentType);
    require(a.file->size == b.file->size);
    require(a.file->tooLarge == b.file->tooLarge);
    require(a.file->sha256 == b.file->sha256);
    require(a.file->tempPath != b.file->tempPath);
    require(::access(a.file->tempPath.c_str(), F_OK) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t seed = data[0] | 1u;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t newline = rest.find('\n');
    if (newline == std::string_view::npos || newline == 0 || newline > 70) return 0;
    const std::string boundary(rest.substr(0, newline));
    const std::string body(rest.substr(newline + 1));

    {
        const Outcome whole = parse(boundary, [&](MultipartStream& s) { return s.feed(body.data(), body.size()); });
        const Outcome pieces = parse(boundary, [&](MultipartStream& s) {
            size_t at = 0;
            while (at < body.size()) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                const size_t n = std::min<size_t>(body.size() - at, 1 + seed % 23);
                if (!s.feed(body.data() + at, n)) return false;
                at += n;
            }
            return true;
        });
        require(whole.accepted == pieces.accepted);
        require(whole.finished == pieces.finished);
        require(whole.status == pieces.status);
        require((whole.form != nullptr) == (pieces.form != nullptr));
        if (whole.form) requireSameForm(*whole.form, *pieces.form);
        if (whole.form && whole.form->file) require(whole.form->file->size <= int64_t(body.size()));
    }
    // Nothing adopted the files: the forms and parsers took them with them.
    require(spoolIsEmpty());
    return 0;
}

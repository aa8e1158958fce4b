// The service's Range header reader. Input: eight bytes of file size (taken modulo 2^62, and
// often small so that both sides of the size are reached), the rest the header value. A range it
// grants lies inside the file and starts where the header said; written back as a header it reads
// the same; one it refuses as unsatisfiable really starts past the end (or asks for no bytes).
// Judged against a reading of the grammar written here character by character.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "ByteRange.h"

namespace {

#define require(condition)                                                                 \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "property failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// Digits only, 1 to 18 of them (more are not read: the whole file is served instead).
std::optional<int64_t> digits(const std::string& s, size_t from, size_t to) {
    if (to <= from || to - from > 18) return std::nullopt;
    int64_t n = 0;
    for (size_t i = from; i < to; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        n = n * 10 + (s[i] - '0');
    }
    return n;
}

struct Spec {
    bool wellFormed = false;
    std::optional<int64_t> start;  // none for a suffix range
    std::optional<int64_t> end;    // none for "start-"
};

Spec read(const std::string& header) {
    Spec spec;
    const std::string unit = "bytes=";
    if (header.compare(0, unit.size(), unit) != 0) return spec;
    if (header.find(',') != std::string::npos) return spec;
    size_t dash = unit.size();
    while (dash < header.size() && header[dash] != '-') ++dash;
    if (dash == header.size()) return spec;
    spec.start = digits(header, unit.size(), dash);
    spec.end = digits(header, dash + 1, header.size());
    const bool startEmpty = dash == unit.size();
    const bool endEmpty = dash + 1 == header.size();
    if (startEmpty) {
        spec.wellFormed = spec.end.has_value();
    } else {
        spec.wellFormed = spec.start && (endEmpty || (spec.end && *spec.end >= *spec.start));
    }
    return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint64_t raw = 0;
    std::memcpy(&raw, data, 8);
    const int64_t fileSize =
        (raw & 0x100) ? static_cast<int64_t>(raw & 0xff) : static_cast<int64_t>(raw >> 2);
    const std::string header(reinterpret_cast<const char*>(data + 8), size - 8);

    int64_t first = -7, last = -7;
    const RangeKind kind = parseRange(header, fileSize, &first, &last);
    const Spec spec = read(header);
    require((kind == RangeKind::None) == !spec.wellFormed);
    if (kind == RangeKind::None) {
        require(first == -7 && last == -7);  // the caller's whole-file bounds stay as they were
        return 0;
    }
    if (kind == RangeKind::Unsatisfiable) {
        if (spec.start)
            require(*spec.start >= fileSize);
        else
            require(fileSize == 0 || *spec.end == 0);
        return 0;
    }
    require(0 <= first && first <= last && last < fileSize);
    if (spec.start) {
        require(first == *spec.start);
        require(last == (spec.end ? std::min(*spec.end, fileSize - 1) : fileSize - 1));
    } else {
        require(last == fileSize - 1 && last - first + 1 == std::min(*spec.end, fileSize));
    }
    // The granted range, asked for again, is granted as it is (numbers of up to 18 digits are read).
    int64_t again0 = 0, again1 = 0;
    const std::string echoed = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
    if (last < 1000000000000000000) {
        require(parseRange(echoed, fileSize, &again0, &again1) == RangeKind::Satisfiable);
        require(again0 == first && again1 == last);
    }
    return 0;
}

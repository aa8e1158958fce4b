/*
 * Turns one "bytes=" Range header into an inclusive span [*first, *last] of a file of `size`
 * bytes, or says to ignore it (None) or that it starts past the end (Unsatisfiable).
 */
#include "ByteRange.h"

#include <algorithm>

RangeKind parseRange(const std::string& header, int64_t size, int64_t* first, int64_t* last) {
    if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return RangeKind::None;
    const std::string byteRange = header.substr(6);
    const size_t dash = byteRange.find('-');
    if (dash == std::string::npos) return RangeKind::None;
    const std::string a = byteRange.substr(0, dash), b = byteRange.substr(dash + 1);
    const auto number = [](const std::string& t, int64_t* out) {
        // Allowing at most 18 digits keeps std::stoll below the int64 maximum, so a huge number is
        // refused instead of overflowing.
        if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *out = std::stoll(t);
        return true;
    };
    int64_t x = 0, y = 0;
    if (a.empty()) {  // suffix: the last y bytes
        if (!number(b, &y)) return RangeKind::None;
        // With size 1000, "-500" gives 500..999 and "-2000" is clamped to 0..999.
        if (y == 0 || size == 0) return RangeKind::Unsatisfiable;
        *first = std::max<int64_t>(0, size - y);
        *last = size - 1;
        return RangeKind::Satisfiable;
    }
    if (!number(a, &x)) return RangeKind::None;
    if (b.empty()) {
        // An open end runs to the last byte. With size 1000, "500-" gives 500..999, "0-5000" is
        // cut to 0..999 and "1200-" is Unsatisfiable.
        y = size - 1;
    } else {
        if (!number(b, &y)) return RangeKind::None;
        if (y < x) return RangeKind::None;
    }
    if (x >= size) return RangeKind::Unsatisfiable;
    *first = x;
    *last = std::min(y, size - 1);
    return RangeKind::Satisfiable;
}

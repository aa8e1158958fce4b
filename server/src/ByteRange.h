#pragma once

#include <cstdint>
#include <string>

// The one byte range a request's Range header asks for, resolved against the file size into
// [*first, *last]. Multiple ranges are answered with the whole file (None), which a client must
// accept.
enum class RangeKind { None, Satisfiable, Unsatisfiable };
RangeKind parseRange(const std::string& header, int64_t size, int64_t* first, int64_t* last);

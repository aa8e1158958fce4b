#include "lib/core/Check.h"

#include <cstdio>
#include <cstdlib>

namespace Check {
void fail(const char* conditionText, const char* file, int line) {
    std::fprintf(stderr, "*** Assertion failure: %s (%s:%d)\n", conditionText, file, line);
    std::fflush(stderr);
    std::abort();
}
}  // namespace Check

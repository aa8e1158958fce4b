/*
 * Prints the broken check to standard error and flushes it so the line is out before the abort.
 */
#include "lib/core/Check.h"

#include <cstdio>
#include <cstdlib>

namespace Check {
void fail(const char* conditionText, const char* testedCondition, const char* file, int line) {
    std::fprintf(stderr, "*** Assertion failure: %s [failed: %s] (%s:%d)\n", conditionText, testedCondition, file, line);
    std::fflush(stderr);
    std::abort();
}
}  // namespace Check

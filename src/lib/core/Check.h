#pragma once

// Fatal consistency checks. A failed check is a programming error (wrong thread, a completion
// from a job that is not the current one, a missing argument), never a run-time failure:
// it prints the condition's text and aborts.
namespace Check {
[[noreturn]] void fail(const char* conditionText, const char* file, int line);
}

#define PARCELO_CHECK(condition, conditionText)                          \
    do {                                                                 \
        if (!(condition)) Check::fail((conditionText), __FILE__, __LINE__); \
    } while (0)

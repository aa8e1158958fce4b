#pragma once

// Fatal consistency checks. A failed check is a programming error (wrong thread, a completion
// from a job that is not the current one, a missing argument), never a run-time failure:
// it prints the hand-written text of the condition, the condition as compiled, and aborts. The
// two are kept apart because the text names the rule and the compiled condition shows which
// expression of which call site broke it.
namespace Check {
[[noreturn]] void fail(const char* conditionText, const char* testedCondition, const char* file, int line);
}

#define PARCELO_CHECK(condition, conditionText)                                        \
    do {                                                                               \
        if (!(condition)) Check::fail((conditionText), #condition, __FILE__, __LINE__); \
    } while (0)

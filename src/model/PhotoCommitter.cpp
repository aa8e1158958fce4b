/*
 * Holds the process's one committer in a function-local static pointer; registered() checks that
 * it is set before answering a reference.
 */
#include "model/PhotoCommitter.h"

#include "lib/core/Check.h"

namespace {
PhotoCommitter*& current() {
    static PhotoCommitter* committer = nullptr;
    return committer;
}
}  // namespace

void PhotoCommitter::registerCommitter(PhotoCommitter* committer) { current() = committer; }

PhotoCommitter& PhotoCommitter::registered() {
    PARCELO_CHECK(current() != nullptr, "PhotoCommitter registered (registerServiceHooks)");
    return *current();
}

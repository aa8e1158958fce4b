/*
 * Registers one process-lifetime SendMsgCommitter as the photo committer.
 */
#include "service/ServiceHooks.h"

#include "service/SendMsgCommitter.h"

void registerServiceHooks() {
    static SendMsgCommitter committer;
    PhotoCommitter::registerCommitter(&committer);
}

#pragma once

#include "model/PhotoCommitter.h"

// Commits a phone-made photo through one SendMsgOperation per attempt.
class SendMsgCommitter : public PhotoCommitter {
public:
    std::unique_ptr<Commit> startCommit(VxMessage* message, Completion done) override;
};

#pragma once

#include "lib/core/Error.h"

// What the upload commit tells its message, on the main thread. Not owned by the operation: the
// message detaches itself (stopCommitUpload) before it goes away.
class SendMsgOperationDelegate {
public:
    virtual ~SendMsgOperationDelegate() = default;
    virtual void sendMsgSucceed() = 0;
    // A transport error, or nothing for a refused reply (its code went to the common handling).
    virtual void sendMsgFailed(const OptionalError& error) = 0;
};

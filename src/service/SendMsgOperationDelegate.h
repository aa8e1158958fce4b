#pragma once

#include "lib/core/Error.h"

// What the upload commit tells the one who started it, on the main thread. Not owned by the
// operation, and implemented by a QObject: the operation never calls one that was destroyed.
class SendMsgOperationDelegate {
public:
    virtual ~SendMsgOperationDelegate() = default;
    virtual void sendMsgSucceed() = 0;
    // A transport error, or nothing for a refused reply (its code went to the common handling).
    virtual void sendMsgFailed(const OptionalError& error) = 0;
};

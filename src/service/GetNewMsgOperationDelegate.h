#pragma once

#include "lib/core/Error.h"

// What the new-message fetch tells the message list, on the main thread. Not owned by the
// operation, and implemented by a QObject: the operation never calls one that was destroyed.
class GetNewMsgOperationDelegate {
public:
    virtual ~GetNewMsgOperationDelegate() = default;
    // The fetch succeeded; `count` is the number of messages in the reply (all stored).
    virtual void freshFinished(int count) = 0;
    // The transport error, or nothing for a refused reply. Nothing was stored.
    virtual void freshFailed(const OptionalError& error) = 0;
};

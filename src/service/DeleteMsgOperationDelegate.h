#pragma once

#include "lib/core/Error.h"

// What a deletion batch tells the deletion retrier, on the main thread. Not owned by the
// operation, and implemented by a QObject: the operation never calls one that was destroyed.
class DeleteMsgOperationDelegate {
public:
    virtual ~DeleteMsgOperationDelegate() = default;
    virtual void deleteSucceed() = 0;
    virtual void deleteFailed(const OptionalError& error) = 0;
};

#pragma once

#include "lib/core/Error.h"

// What the registration tells the one who started it, on the main thread. Not owned by the
// operation: a delegate that goes away first unregisters itself (setDelegate(nullptr)).
class RegistDeviceOperationDelegate {
public:
    virtual ~RegistDeviceOperationDelegate() = default;
    // The account now has a toid.
    virtual void registDeviceSucceed() = 0;
    // The transport error, or nothing for a refused or unusable reply.
    virtual void registDeviceFailed(const OptionalError& error) = 0;
};

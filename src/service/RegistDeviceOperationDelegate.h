#pragma once

#include "lib/core/Error.h"

// What the registration tells the one who started it, on the main thread. Not owned by the
// operation, and implemented by a QObject: the operation never calls one that was destroyed.
class RegistDeviceOperationDelegate {
public:
    virtual ~RegistDeviceOperationDelegate() = default;
    // The account now has a toid.
    virtual void registDeviceSucceed() = 0;
    // The transport error, or nothing for a refused or unusable reply.
    virtual void registDeviceFailed(const OptionalError& error) = 0;
};

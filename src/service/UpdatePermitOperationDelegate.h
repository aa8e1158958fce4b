#pragma once

#include "lib/core/Error.h"

// What the send-password change tells its screen, on the main thread. Not owned by the
// operation, and implemented by a QObject: the operation never calls one that was destroyed.
class UpdatePermitOperationDelegate {
public:
    virtual ~UpdatePermitOperationDelegate() = default;
    virtual void updatePermitSucceed() = 0;
    // A transport error, an error of "server_error_domain" carrying the reply code, or nothing when
    // the server time could not be fetched.
    virtual void updatePermitFailed(const OptionalError& error) = 0;
};

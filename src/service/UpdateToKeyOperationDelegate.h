#pragma once

#include "lib/core/Error.h"

// What the express-number change tells its screen, on the main thread. Not owned by the
// operation, and implemented by a QObject: the operation never calls one that was destroyed.
class UpdateToKeyOperationDelegate {
public:
    virtual ~UpdateToKeyOperationDelegate() = default;
    virtual void updateToKeySucceed() = 0;
    // A transport error, an error of "server_error_domain" carrying the reply code, or nothing when
    // the server time could not be fetched.
    virtual void updateToKeyFailed(const OptionalError& error) = 0;
};

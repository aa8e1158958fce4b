#pragma once

#include "lib/core/Error.h"

// What the express-number change tells its screen, on the main thread. Not owned by the
// operation: a delegate that goes away first unregisters itself (setDelegate(nullptr)).
class UpdateToKeyOperationDelegate {
public:
    virtual ~UpdateToKeyOperationDelegate() = default;
    virtual void updateToKeySucceed() = 0;
    // A transport error, an error of "server_error_domain" carrying the reply code, or nothing when
    // the server time could not be fetched.
    virtual void updateToKeyFailed(const OptionalError& error) = 0;
};

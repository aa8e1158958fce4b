#pragma once

#include "service/ServiceOperation.h"

// Reads the express number and send password the service holds for this phone ("Main.getDevice")
// into the account record, without saving. Failures are silent.
class UpdateUserInfoOperation : public ServiceOperation {
    Q_OBJECT
public:
    static UpdateUserInfoOperation* sharedOperation();

    std::unique_ptr<HTTPRequest> genRequest() override;
    void operationReturn(const std::optional<QByteArray>& data) override;

private:
    UpdateUserInfoOperation() = default;
};

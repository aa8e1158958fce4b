#pragma once

#include <functional>
#include <vector>

#include "service/ServiceOperation.h"

// Tells the service the device's sealing public key ("Main.updatePubkey"), so that the send page
// can seal to it. Started after the registration and with every push token refresh. A service
// that does not know the method answers with an error, and the device simply goes on without
// sealing: nothing is shown, nothing retried until the next start.
class UpdatePubkeyOperation : public ServiceOperation {
    Q_OBJECT
public:
    static UpdatePubkeyOperation* shareOperation();

    // Sends the key unless the account has no number yet or there is no key to be had; `done`
    // (optional) is called on the main thread once this attempt ended, whatever its outcome.
    void publish(std::function<void()> done = {});
    // Whether the last answer was a success.
    bool published() const { return published_; }

    std::unique_ptr<HTTPRequest> genRequest() override;
    void operationReturn(const std::optional<QByteArray>& data) override;
    void operationFailed(const OptionalError& error) override;

private:
    UpdatePubkeyOperation() = default;
    void ended();

    std::vector<std::function<void()>> waiting_;
    bool published_ = false;
};

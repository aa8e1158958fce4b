#pragma once

#include "service/ServiceOperation.h"

#include <QPointer>
#include <QTimer>

// Tells the service the phone's push token ("Main.updatePushtoken"). The token may arrive before
// the device is registered, so the start waits: a guard timer checks every 4 seconds (and once at
// once) whether the account has a toid, and sends the token as soon as it has. Failures are
// silent; the application starts it again with the next token it is handed.
class UpdateDeviceTokenOperation : public ServiceOperation {
    Q_OBJECT
public:
    static UpdateDeviceTokenOperation* shareOperation();

    static constexpr int kGuardIntervalMSecs = 4000;
    // What the platform hands over when it has no usable token.
    static constexpr const char kInvalidToken[] = "_invalid_token_";

    // False while a request runs. Otherwise replaces any guard timer with a new one, fires it once
    // at once and answers true.
    bool asynStartOperation() override;
    // The guard timer's action: sends the token once the account has a toid.
    void _startUpdate();

    // Whether the guard timer waits for the registration.
    bool isWaiting() const { return updatePushTokenGuarddog_ != nullptr; }

    std::unique_ptr<HTTPRequest> genRequest() override;
    void operationReturn(const std::optional<QByteArray>& data) override;

private:
    UpdateDeviceTokenOperation() = default;
    void stopGuarddog();

    QPointer<QTimer> updatePushTokenGuarddog_;
};

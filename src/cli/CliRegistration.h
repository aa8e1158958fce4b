#pragma once

#include "service/RegistDeviceOperationDelegate.h"

#include <QObject>

#include <functional>

// Makes sure the account has an express number before a command goes on: registers the device
// when the account has no toid and saves the account at once, so a number the service handed out
// is never lost with the process.
class CliRegistration : public QObject, public RegistDeviceOperationDelegate {
public:
    // Called once: with no error when the account has a toid, else with the failure (which may
    // carry no error object).
    using Done = std::function<void(bool registered, const OptionalError& error)>;

    CliRegistration() = default;
    ~CliRegistration() override;
    CliRegistration(const CliRegistration&) = delete;
    CliRegistration& operator=(const CliRegistration&) = delete;

    // Answers on the next turn of the main loop at the earliest.
    void ensureRegistered(Done done);

    void registDeviceSucceed() override;
    void registDeviceFailed(const OptionalError& error) override;

private:
    void complete(bool registered, const OptionalError& error);
    Done done_;
};

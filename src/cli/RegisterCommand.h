#pragma once

#include "cli/CliCommand.h"
#include "cli/CliRegistration.h"

// `parcelo register`: registers the device when the account has no express number yet and prints
// the express number.
class RegisterCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("register"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

private:
    CliRegistration registration_;
    bool separateDevice_ = false;
};

#pragma once

#include "cli/CliCommand.h"
#include "cli/CliRegistration.h"
#include "service/UpdatePermitOperationDelegate.h"

#include <optional>

// `parcelo set-password PASSWORD`, `parcelo set-password -` (read from standard input) and
// `parcelo set-password --clear`: sets or removes the password senders must give.
class SetPasswordCommand : public CliCommand, public UpdatePermitOperationDelegate {
public:
    ~SetPasswordCommand() override;
    QString name() const override { return QStringLiteral("set-password"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

    void updatePermitSucceed() override;
    void updatePermitFailed(const OptionalError& error) override;

private:
    void unregister();
    CliRegistration registration_;
    std::optional<QString> password_;  // nothing: clear
};

/*
 * Declares the set-number command. It is both a CLI command and the delegate of the shared
 * update-to-key operation. It stores the requested number and detaches itself from that operation
 * when done or destroyed.
 */
#pragma once

#include "cli/CliCommand.h"
#include "cli/CliRegistration.h"
#include "service/UpdateToKeyOperationDelegate.h"

// `parcelo set-number N`: asks the service for the personal express number N.
class SetNumberCommand : public CliCommand, public UpdateToKeyOperationDelegate {
public:
    ~SetNumberCommand() override;
    QString name() const override { return QStringLiteral("set-number"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

    void updateToKeySucceed() override;
    void updateToKeyFailed(const OptionalError& error) override;

private:
    void unregister();
    CliRegistration registration_;
    QString number_;
};

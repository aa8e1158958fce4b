#pragma once

#include "cli/CliCommand.h"
#include "cli/CliRegistration.h"

// `parcelo number`: prints the express number as the owner sees it (the personal number when
// set, else the assigned one). An unregistered device registers first.
class NumberCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("number"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

private:
    CliRegistration registration_;
};

#pragma once

#include "cli/CliCommand.h"
#include "cli/CliPull.h"

// `parcelo pull`: registers when needed, fetches the new messages once, waits until the deletion
// retrier has sent what is pending (or a batch failed), and says how many messages arrived.
class PullCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("pull"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

    // The line for deletions the retrier could not send; `when` says when they go next.
    static QString pendingDeletionsText(const QString& when);

private:
    CliPull pull_;
};

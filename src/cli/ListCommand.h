#pragma once

#include "cli/CliCommand.h"

class VxMessage;

// `parcelo list [--json]`: the stored messages in the order of the message list (newest id
// first), one per line; --json writes one JSON object per line for scripts.
class ListCommand : public CliCommand {
public:
    QString name() const override { return QStringLiteral("list"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

    // The two line formats.
    static QString textLine(const VxMessage* message);
    static QString jsonLine(const VxMessage* message);

private:
    bool json_ = false;
};

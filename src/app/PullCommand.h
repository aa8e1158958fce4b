#pragma once

#include "app/CliCommand.h"
#include "app/CliRegistration.h"
#include "service/GetNewMsgOperationDelegate.h"

#include <QMetaObject>

// `parcelo pull`: registers when needed, fetches the new messages once, waits until the deletion
// retrier has sent what is pending (or a batch failed), and says how many messages arrived.
class PullCommand : public CliCommand, public GetNewMsgOperationDelegate {
public:
    ~PullCommand() override;
    QString name() const override { return QStringLiteral("pull"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

    void freshFinished(int count) override;
    void freshFailed(const OptionalError& error) override;

private:
    void unregister();
    // Ends the command once the deletion retrier has nothing in flight.
    void finishWhenDeletionsSettled();
    void report(bool deletionsFailed);

    CliRegistration registration_;
    int count_ = 0;
    QMetaObject::Connection retrierConnection_;
};

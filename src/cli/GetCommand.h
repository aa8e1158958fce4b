#pragma once

#include "cli/CliCommand.h"

#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "cli/FolderDelivery.h"
#include "cli/TerminalProgressBar.h"

class Enclosure;
class VxMessage;

// `parcelo get ID [--to DIR]`: downloads the attachment of a stored message with a progress bar,
// the same way the message page does (an interrupted download resumes from its partial data on
// the next run), and prints where the file is. With --to the file is also copied into DIR under
// its own name (see FolderDelivery).
class GetCommand : public CliCommand {
public:
    ~GetCommand() override;
    QString name() const override { return QStringLiteral("get"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

    // The stored message with service id `msgID` of the current account, or nullptr.
    static VxMessage* findMessage(int64_t msgID);
    // "host:port" of an attachment address, for saying where a failed download went.
    static QString hostOf(const QString& url);

private:
    void downloadEnded();
    void deliver();
    void disconnectAll();

    int64_t msgID_ = 0;
    QString targetDirectory_;
    Enclosure* enclosure_ = nullptr;
    std::unique_ptr<TerminalProgressBar> progress_;
    std::unique_ptr<FolderDelivery> delivery_;
    std::vector<QMetaObject::Connection> connections_;
};

#pragma once

#include "cli/CliCommand.h"
#include "cli/CliRegistration.h"
#include "lib/image/OrientedImage.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

#include "cli/TerminalProgressBar.h"
class VxMessage;

// `parcelo send-photo FILE`: sends a picture the way a photo taken on the phone is sent: a
// phone-made message is made at once, then the picture is re-encoded, a thumbnail made, the file
// uploaded and the message committed. Prints the upload state the message ends in, and the
// message text when it got there.
//
// `parcelo send-photo --retry` continues every failed upload of a phone-made message from the step
// that failed, and prints the state each ends in.
class SendPhotoCommand : public CliCommand {
public:
    ~SendPhotoCommand() override;
    QString name() const override { return QStringLiteral("send-photo"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

    // The picture in `path` with the orientation its file asks for; nothing when it is no picture.
    static std::optional<OrientedImage> loadPicture(const QString& path);
    // Whether the pipeline stops in `state` until somebody retries (success included).
    static bool isResting(int32_t state);

    // For a failed upload or commit: why the host could not be reached, else which step failed.
    static QString networkCause(int32_t state);

private:
    void start();
    void watch();
    void check();

    QString path_;
    std::optional<OrientedImage> picture_;
    bool retry_ = false;
    CliRegistration registration_;
    std::vector<QPointer<VxMessage>> messages_;
    QTimer poll_;
    std::unique_ptr<TerminalProgressBar> progress_;
};

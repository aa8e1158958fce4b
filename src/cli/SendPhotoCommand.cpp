/*
 * Sends a picture as a phone-made photo message, or with --retry resumes every unfinished photo
 * upload. run() decodes the picture before registering, so a file that is not a picture fails
 * locally. start() creates or collects the messages and starts each upload. watch() then polls
 * check() every 50 ms until every message rests in a final or failed state; check() prints each
 * one's outcome and finishes with success only when all reached MsgStateNormal. Messages are held
 * through QPointer, so a message deleted meanwhile shows up as null.
 */
#include "cli/SendPhotoCommand.h"

#include "cli/CliConnectionProbe.h"
#include "cli/GetCommand.h"
#include "cli/TerminalProgressBar.h"
#include "cli/UploadStateText.h"
#include "lib/core/OptionParser.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"

#include <QFileInfo>
#include <QImageReader>

SendPhotoCommand::~SendPhotoCommand() {
    // The timer is stopped and each progress delegate detached, so neither can reach this object
    // after it is destroyed; a message already deleted is null and skipped.
    poll_.stop();
    for (const auto& message : messages_)
        if (message && message->enclosure()) message->enclosure()->setUploadEnclosureProgressDelegate(nullptr);
}

QString SendPhotoCommand::summary() const { return QStringLiteral("send a picture to the web side as a phone photo"); }

QString SendPhotoCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo send-photo FILE\n"
        "       parcelo send-photo --retry\n"
        "\n"
        "Sends the picture in FILE the way a photo taken on the phone is sent: it becomes a message\n"
        "at once, is re-encoded as JPEG, gets a thumbnail, is uploaded to the upload host and\n"
        "committed to the service, where the web front end shows it under \"Phone photos\" "
        "(\"手机上传照片\").\n"
        "Prints the upload state the message ends in (0 MsgStateNormal on success) and exits 0 only\n"
        "on success. --retry continues every failed or interrupted photo upload from the step it\n"
        "stopped in (a photo whose picture was lost, state -202, cannot be retried) and prints the\n"
        "state of each. Exit status 3 when FILE is not a picture; 1 when a step fails.");
}

bool SendPhotoCommand::parseArguments(const QStringList& arguments, QString* problem) {
    OptionParser parser;
    parser.flag({QStringLiteral("--retry")}, &retry_);
    const bool read = parser.parse(QStringList{name()} + arguments);
    const QStringList files = parser.arguments();
    // Exactly one file without --retry and none with it: `send-photo a.jpg` passes, while
    // `send-photo --retry a.jpg` and a bare `send-photo` both fail.
    if (!read || files.size() != (retry_ ? 0 : 1)) {
        *problem = QStringLiteral("send-photo takes one picture file, or --retry");
        return false;
    }
    if (retry_) return true;
    path_ = files.front();
    // Only the existence of a regular file is checked here; whether it decodes as a picture is
    // found in run().
    if (!QFileInfo(path_).isFile()) {
        *problem = QStringLiteral("no such file: %1").arg(path_);
        return false;
    }
    return true;
}

std::optional<OrientedImage> SendPhotoCommand::loadPicture(const QString& path) {
    QImageReader reader(path);
    // The stored grid and its orientation, as the photo picker hands them over.
    reader.setAutoTransform(false);
    const QImage pixels = reader.read();
    // A file Qt cannot decode gives a null image, so no picture is returned.
    if (pixels.isNull()) return std::nullopt;
    return OrientedImage(pixels, OrientedImage::orientationFromTransformation(reader.transformation()));
}

bool SendPhotoCommand::isResting(int32_t state) {
    // Success and the five failure states rest; the in-progress states (new, generating the
    // original or thumbnail, uploading, committing) keep check() polling.
    switch (state) {
    case MsgStateNormal:
    case MsgStateGenOriginalFailed:
    case MsgStateOriginalMissing:
    case MsgStateGenThumbFailed:
    case MsgStateUploadFileFailed:
    case MsgStateCommitFailed:
        return true;
    default:
        return false;
    }
}

void SendPhotoCommand::run() {
    // A file that is no picture is the sender's mistake, found before the network is asked
    // anything.
    if (!retry_) {
        // The decoded picture waits in picture_ until start() makes the message from it.
        picture_ = loadPicture(path_);
        if (!picture_) return finishLocally(QStringLiteral("not a picture: %1").arg(path_));
    }
    registration_.ensureRegistered([this](bool registered, const OptionalError& error) {
        if (!registered) return finishWithError(error);
        start();
    });
}

void SendPhotoCommand::start() {
    if (retry_) {
        FetchedResultsController* rows = CoredataMgr::shareCoreDataMgr()->frcForMessages();
        for (int i = 0; i < rows->numberOfObjects(); ++i) {
            VxMessage* message = rows->objectAtIndex(i);
            // A photo found half-way (making its pictures, uploading, committing) was left by a run
            // that ended without finishing it (killed, power lost); nobody works on it any more, so
            // it is continued like a failed one, from the step it was in.
            const bool unfinished = message && message->needUpload();
            // A photo whose original picture is missing is skipped, because nothing is left to
            // upload.
            if (unfinished && !message->originalImageMiss()) messages_.emplace_back(message);
        }
        if (messages_.empty()) {
            printLine(QStringLiteral("no failed photo upload to retry"));
            return finish(kExitSuccess);
        }
    } else {
        messages_.emplace_back(VxMessage::createOneMsgByImage(*picture_, VxMessage::photoNameForNow()));
        picture_.reset();
        // One photo: its upload gets the progress bar.
        if (Enclosure* enclosure = messages_.front()->enclosure()) {
            // Only the single-photo path makes a bar; with --retry progress_ stays null and
            // check() skips finishLine.
            progress_ = std::make_unique<TerminalProgressBar>(QStringLiteral("upload"));
            enclosure->setUploadEnclosureProgressDelegate(progress_.get());
        }
    }
    // All uploads are started before polling begins, and watch() then waits for every one of them.
    for (const auto& message : messages_) message->startUpload();
    watch();
}

void SendPhotoCommand::watch() {
    // The steps report to the message itself; the state it keeps is what we wait on.
    QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] { check(); });
    // Besides the 50 ms ticks, the immediate check() catches messages that already rest when
    // watching starts.
    poll_.start(50);
    check();
}

// Only the two network failure states have a cause. An upload failure probes the upload host and a
// commit failure the service host; a non-empty refusal text from the probe replaces the generic
// step message.
QString SendPhotoCommand::networkCause(int32_t state) {
    QString host;
    QString what;
    if (state == MsgStateUploadFileFailed) {
        host = AppConfig::uploadHost();
        what = QStringLiteral("uploading to %1 failed").arg(AppConfig::url(AppConfig::Key::UploadHost, QStringLiteral("/msg/upload")));
    } else if (state == MsgStateCommitFailed) {
        host = AppConfig::serviceHost();
        what = QStringLiteral("committing the photo at %1 failed").arg(AppConfig::serviceEndpoint());
    } else {
        return QString();
    }
    const QString refused = CliConnectionProbe::connectFailure(host);
    return refused.isEmpty() ? what : refused;
}

void SendPhotoCommand::check() {
    // A tick that arrives after the command has finished does nothing.
    if (isFinished()) return;
    for (const auto& message : messages_) {
        if (!message) {
            poll_.stop();
            return finishLocally(QStringLiteral("a message went away"));
        }
        // Returns at the first message still working, so nothing is printed until every message
        // rests.
        if (!isResting(message->currentState())) return;
    }
    poll_.stop();
    if (progress_) progress_->finishLine();
    bool allSent = true;
    for (const auto& message : messages_) {
        const int32_t state = message->currentState();
        printLine(UploadStateText::describe(state));
        if (state == MsgStateNormal) {
            printLine(QStringLiteral("id %1").arg(message->msgID()));
            printLine(message->content());
        } else {
            allSent = false;
            // For a thumbnail failure, the message content is printed as a problem when it is
            // non-empty.
            if (state == MsgStateGenThumbFailed && !message->content().isEmpty()) printProblem(message->content());
            const QString cause = networkCause(state);
            if (!cause.isEmpty()) printProblem(cause);
        }
    }
    // Exit 0 only when every message reached MsgStateNormal; one failure among several makes the
    // whole run exit with failure.
    finish(allSent ? kExitSuccess : kExitFailure);
}

/*
 * Implements the shared output and ending helpers of the command-line commands. Every printed line
 * goes through one UTF-8 writer that appends a newline and flushes. Every failure path ends in
 * finish(), which runs the finish handler once. finishWithError sorts a failure into local (status
 * 3) or service and network (status 1), prints reasonOf's sentence, and adds the connection
 * probe's line for request-client errors.
 */
#include "cli/CliCommand.h"

#include "cli/CliConnectionProbe.h"
#include "net/HTTPRequest.h"
#include "platform/AppConfig.h"
#include "protocol/ErrorCode.h"

#include <cstdio>

namespace {
// Flushing after each line keeps lines on standard output and standard error in the order they
// were written when both go to the same terminal or file.
void writeLine(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}  // namespace

void CliCommand::printLine(const QString& text) { writeLine(stdout, text); }

void CliCommand::printError(const QString& text) { writeLine(stderr, text); }

void CliCommand::printProblem(const QString& text) { writeLine(stderr, QStringLiteral("parcelo: ") + text); }

void CliCommand::finish(int status) {
    // Later calls are ignored, so a late callback after an earlier ending cannot change the status
    // or call the handler twice. A missing handler is allowed.
    if (finished_) return;
    finished_ = true;
    if (finishHandler_) finishHandler_(status);
}

void CliCommand::finishWithError(const OptionalError& error, const QString& hostTried) {
    // The network sentence would send the owner looking in the wrong place.
    if (error && isLocalFailure(*error)) return finishLocally(error->description);
    printProblem(reasonOf(error));
    // Only request-client errors get the probe's second line; when the probe returns empty (a
    // cancelled request) nothing more is printed.
    if (error && error->domain == kHTTPRequestErrorDomain) {
        const QString cause = CliConnectionProbe::explain(*error, hostTried.isEmpty() ? AppConfig::serviceHost() : hostTried);
        if (!cause.isEmpty()) printProblem(cause);
    }
    finish(kExitFailure);
}

QString CliCommand::reasonOf(const OptionalError& error) {
    // A missing error object is reported as a network failure, the same as any request-client
    // error, so finishWithError(std::nullopt) prints "the network failed".
    if (!error || error->domain == kHTTPRequestErrorDomain) return QStringLiteral("the network failed");
    if (const auto reason = ErrorCode::serverReason(*error)) return *reason;
    if (error->domain == kServerErrorDomain) return QStringLiteral("the service's answer could not be read");
    if (error->domain == kEnclosureErrorDomain) {
        switch (error->code) {
            case -1001:
                return QStringLiteral("the file is empty");
            case -1002:
                return QStringLiteral("the disk is full");
            case -1003:
                return QStringLiteral("the picture could not be made smaller");
            case -1004:
                return QStringLiteral("the photo could not be turned upright");
            default:
                break;
        }
    }
    // Any other domain or code is shown as it is, e.g. domain D with code 7 prints "an unknown
    // failure (D 7)".
    return QStringLiteral("an unknown failure (%1 %2)").arg(error->domain).arg(error->code);
}

bool CliCommand::isLocalFailure(const Error& error) {
    return error.domain == kHTTPRequestErrorDomain && error.code == HTTPRequest::FileManagementError;
}

void CliCommand::finishLocally(const QString& problem) {
    printProblem(problem);
    finish(kExitLocal);
}

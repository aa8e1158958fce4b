/*
 * Writes command output to stdout and problems to stderr as UTF-8 lines, and ends a command
 * exactly once through its finish handler.
 */
#include "app/CliCommand.h"

#include "protocol/ErrorCode.h"

#include <cstdio>

namespace {
// Each line is flushed at once, so text reaches a pipe or terminal in the order it was written.
void writeLine(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}  // namespace

void CliCommand::printLine(const QString& text) { writeLine(stdout, text); }

void CliCommand::printError(const QString& text) { writeLine(stderr, text); }

void CliCommand::finish(int status) {
    // Later calls, such as an error after success, are ignored.
    if (finished_) return;
    finished_ = true;
    if (finishHandler_) finishHandler_(status);
}

void CliCommand::finishWithError(const OptionalError& error) {
    printError(ErrorCode::errorMsg(error));
    finish(kExitFailure);
}

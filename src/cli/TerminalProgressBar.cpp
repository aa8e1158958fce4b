/*
 * Draws a progress bar on a stdio stream: one line redrawn in place on a terminal, otherwise one
 * line per ten percent. A static atomic descriptor records which stream has an unfinished line.
 * setProgress sets it before drawing and finishLine clears it after ending the line. The
 * SIGINT/SIGTERM handler from installInterruptHandler writes a newline to that descriptor and
 * re-raises the signal with the default action.
 */
#include "cli/TerminalProgressBar.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

std::atomic<int> TerminalProgressBar::openLineDescriptor_{-1};

namespace {
// Uses write rather than stdio, since stdio is not to be called from a signal handler; -1 means no
// line is open and nothing is written.
extern "C" void endOpenLineAndDie(int signalNumber) {
    const int descriptor = TerminalProgressBar::openLineDescriptorForSignal();
    if (descriptor >= 0) {
        const ssize_t written = ::write(descriptor, "\n", 1);
        (void)written;
    }
    // Die of the signal itself, so the parent sees what happened.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}
}  // namespace

int TerminalProgressBar::openLineDescriptorForSignal() { return openLineDescriptor_.load(); }

void TerminalProgressBar::installInterruptHandler() {
    // No flags are set, and the mask is emptied, so no extra signals are blocked while the handler
    // runs.
    struct sigaction action {};
    action.sa_handler = endOpenLineAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

TerminalProgressBar::TerminalProgressBar(QString label, FILE* stream)
    : label_(std::move(label)), stream_(stream), interactive_(::isatty(::fileno(stream)) == 1) {}

TerminalProgressBar::~TerminalProgressBar() { finishLine(); }

QString TerminalProgressBar::render(const QString& label, float fraction, int width) {
    // NaN or infinity draws as 0, and the fraction is clamped to 0..1. For example, 0.456 at width
    // 30 gives floor(13.68)=13 '#', 17 '.', and " 45%".
    const float clamped = std::clamp(std::isfinite(fraction) ? fraction : 0.0f, 0.0f, 1.0f);
    const int filled = static_cast<int>(std::floor(clamped * static_cast<float>(width)));
    const int percent = static_cast<int>(std::floor(clamped * 100.0f));
    return QStringLiteral("%1 [%2%3] %4%")
        .arg(label, QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
        .arg(percent, 3);
}

void TerminalProgressBar::setProgress(float progress) {
    const int percent = static_cast<int>(std::floor(std::clamp(progress, 0.0f, 1.0f) * 100.0f));
    // The whole percent 0..100 is redrawn only when it changes.
    if (percent == lastPercent_) return;
    // Off a terminal, a line is written for the first value, when the tens digit changes, or at
    // 100. Values 3, 7, 12, 19, 100 print 3, 12 and 100.
    if (!interactive_ && lastPercent_ >= 0 && percent / 10 == lastPercent_ / 10 && percent != 100) return;
    lastPercent_ = percent;
    const QByteArray text = render(label_, progress).toUtf8();
    if (interactive_) {
        // Announced before the first byte: standard error is unbuffered, so an interrupt may come
        // the moment the text is out.
        openLineDescriptor_.store(::fileno(stream_));
        drawn_ = true;
        std::fputc('\r', stream_);
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream_);
    } else {
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream_);
        std::fputc('\n', stream_);
    }
    std::fflush(stream_);
}

void TerminalProgressBar::finishLine() {
    // drawn_ is set only on a terminal, so off a terminal nothing is added. A second call, such as
    // the destructor after an explicit finishLine, does nothing.
    if (!drawn_) return;
    drawn_ = false;
    openLineDescriptor_.store(-1);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

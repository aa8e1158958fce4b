#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdio>

// A progress receiver that draws "label [#####.....]  45%" on the terminal (standard error), in
// place when standard error is a terminal, and as a line per tenth otherwise, so scripts that
// capture it get a short log instead of a flood of carriage returns.
class TerminalProgressBar : public QObject {
    Q_OBJECT
public:
    explicit TerminalProgressBar(QString label, FILE* stream = stderr);
    // Ends the bar's line (once) if anything was drawn.
    void finishLine();
    ~TerminalProgressBar() override;

    // The bar for a fraction, without the carriage return: "label [####......]  40%".
    static QString render(const QString& label, float fraction, int width = 30);
    // Makes Ctrl-C (SIGINT) and SIGTERM end a bar's line before the process goes, so the shell's
    // prompt starts on a line of its own. The process still ends by the signal, as before.
    static void installInterruptHandler();
    // For the signal handler only.
    static int openLineDescriptorForSignal();

public slots:
    void setProgress(float progress);

private:
    QString label_;
    FILE* stream_;
    bool interactive_;
    int lastPercent_ = -1;
    bool drawn_ = false;
    // The descriptor of a stream whose line a bar has left open, or -1; read by the signal handler.
    static std::atomic<int> openLineDescriptor_;
};

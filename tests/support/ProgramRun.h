#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of one of our programs (build/bin/NAME) as a child process, as a person at a terminal
// would start it.
struct ProgramRun {
    int status = -1;  // the exit code; -1 when it crashed or did not end in time
    QString out;
    QString err;
    qint64 peakKiB = 0;  // the highest resident size seen while it ran (sampled from /proc)
};

// Starts `program` with `arguments` in `environment` (the test's own plus `extra`) and waits for
// it to end, killing it after `timeoutMs`. The variables named in `unset` are taken out first.
ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& extra = QProcessEnvironment(), int timeoutMs = 300000,
                      const QStringList& unset = {});

// The same for `parcelo`.
inline ProgramRun runParcelo(const QStringList& arguments,
                             const QProcessEnvironment& extra = QProcessEnvironment(), int timeoutMs = 300000,
                             const QStringList& unset = {}) {
    return runProgram(QStringLiteral("parcelo"), arguments, extra, timeoutMs, unset);
}

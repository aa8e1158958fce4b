#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

// Runs a desktop helper program (xdg-open, xdg-email) and says when it could not do its job: it did
// not start, crashed, or answered with a non-zero status (the xdg tools' way of saying that no
// program takes the file or no mail program is set up).
class DesktopLauncher {
public:
    // `failed` runs on the main thread, at most once; `context` going away drops it.
    static void run(const QString& program, const QStringList& arguments, QObject* context, std::function<void()> failed);
    // Whether the program can be found at all (on the path or as a file).
    static bool available(const QString& program);
};

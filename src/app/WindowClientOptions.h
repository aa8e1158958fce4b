#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The window client's command line: --home, --service-host, --upload-host, --screenshots DIR,
// --version, --help.
struct WindowClientOptions {
    QString home, serviceHost, uploadHost, screenshotsDir;
    bool version = false, help = false;
    QString error;  // a usage error, empty when the line was understood

    static WindowClientOptions parse(const QStringList& arguments);
    static QString usage();
};

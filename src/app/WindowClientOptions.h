#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The window client's command line: --home, --service-host, --upload-host, --screenshots DIR,
// --version, --help, and picture files (paths or file: URIs, as a desktop entry's %F or %U gives).
struct WindowClientOptions {
    QString home, serviceHost, uploadHost, caFile, screenshotsDir;
    QStringList files;
    bool version = false, help = false;
    QString error;  // a usage error, empty when the line was understood

    static WindowClientOptions parse(const QStringList& arguments);
    static QString usage();
};

#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "app/WindowLanguage.h"
#include "platform/ClientOptions.h"

// The window client's command line: --home, --service-host, --upload-host, --language, --theme,
// --tray, --version, --help, and picture files (paths or file: URIs, as a desktop entry's %F or %U gives).
struct WindowClientOptions {
    ClientOptions client;  // --home, --service-host, --upload-host
    QStringList files;
    std::optional<WindowLanguage::Choice> language;  // --language, when given
    QString theme;  // --theme: system, light or dark; empty when not given
    bool version = false, help = false;
    // Start in the tray with the window hidden (the session's autostart entry passes it).
    bool tray = false;
    QString error;  // a usage error, empty when the line was understood

    static WindowClientOptions parse(const QStringList& arguments);
    static QString usage();
};

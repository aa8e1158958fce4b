#pragma once

#include "lib/core/Error.h"

#include <QString>
#include <QStringList>

// Starting the window client with the desktop session: a desktop entry in the XDG autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) named orvix-parcelo.desktop. Its Exec line
// names the profile unless it is the default one, so a session starts the profile that asked, and
// passes --tray, so the client starts hidden in the tray.
class Autostart {
public:
    static QString fileName() { return QStringLiteral("orvix-parcelo.desktop"); }
    // The autostart folder and the entry's path in it.
    static QString directory();
    static QString filePath();

    // Whether the entry is there (and not switched off with Hidden=true).
    static bool isEnabled();
    // Writes (atomically) or removes the entry. `program` is what Exec runs; `profileRoot` is
    // added as --home unless it is the default profile.
    static bool setEnabled(bool enabled, const QString& program, const QString& profileRoot, OptionalError* error);

    // The program to name in Exec: "orvix-parcelo" when that is what the path finds, else the
    // running program's full path.
    static QString currentProgram();
    // Names another program instead (a test process is not the window client); empty undoes it.
    static void setProgramOverride(const QString& program);
    // The default profile (without $ORVIX_PARCELO_HOME or --home).
    static QString defaultProfileRoot();

    // The entry's text.
    static QString entryText(const QString& program, const QString& profileRoot);
    // One argument quoted for an Exec line (desktop entry quoting, then string escaping).
    static QString execArgument(const QString& argument);
};

#pragma once

#include <QString>

class QWidget;

// The X11 start-up notification of freedesktop.org: a launcher that starts us with
// DESKTOP_STARTUP_ID shows a busy cursor until the application says the start is complete. Qt does
// that when its first window maps; a start that hands over to the window of a running process, or
// one that stays in the tray, shows no new window, so it is done here: the id goes on the window as
// _NET_STARTUP_ID (the window manager reads the user's time of the launch from it when it decides
// whether the window may take the focus), and a "remove" message to the root window ends the busy
// cursor. Elsewhere than on X11 these do nothing.
class StartupNotification {
public:
    // Before the window is shown and activated: marks it as the outcome of the launch `startupId`.
    static void attach(QWidget* window, const QString& startupId);
    // Ends the launch `startupId`.
    static void complete(const QString& startupId);
    // The message that ends a launch, with the id quoted as the protocol wants.
    static QByteArray removeMessage(const QString& startupId);
};

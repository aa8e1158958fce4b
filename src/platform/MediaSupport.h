#pragma once

#include <QStringList>

// Whether a media player can be made here. Qt 6.4's GStreamer back end crashes inside the player's
// constructor when the elements it links are missing (a machine with only GStreamer's core), so the
// file viewer asks first and shows a tip instead.
class MediaSupport {
public:
    static bool playerAvailable();
    // The GStreamer plugin files the player needs, looked up in these folders (for the tests).
    static bool pluginsPresent(const QStringList& folders);
    static QStringList pluginFolders();
};

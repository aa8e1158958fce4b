/*
 * Decides once per process whether media playback can be offered, by checking that every GStreamer
 * plugin file in kPlugins exists in at least one candidate folder.
 */
#include "platform/MediaSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

namespace {
// playbin and its decoders, the audio conversion chain and the automatic sink.
const char* const kPlugins[] = {"libgstplayback.so", "libgstaudioconvert.so", "libgstaudioresample.so", "libgstvolume.so",
                                "libgstautodetect.so"};
}  // namespace

QStringList MediaSupport::pluginFolders() {
    QStringList folders;
    // Folders from these environment variables, split on ':', come first, then the Qt library
    // folder and the fixed system folders.
    for (const char* name : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) folders += value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    }
    // Debian keeps the plugins beside the other multiarch libraries.
    const QDir libraries(QLibraryInfo::path(QLibraryInfo::LibrariesPath));
    folders << libraries.filePath(QStringLiteral("gstreamer-1.0")) << QStringLiteral("/usr/lib/x86_64-linux-gnu/gstreamer-1.0")
            << QStringLiteral("/usr/lib/aarch64-linux-gnu/gstreamer-1.0") << QStringLiteral("/usr/lib/gstreamer-1.0");
    return folders;
}

bool MediaSupport::pluginsPresent(const QStringList& folders) {
    // Each plugin must be found in some folder; the first one missing answers false, and an empty
    // folder list also answers false.
    for (const char* plugin : kPlugins) {
        bool found = false;
        for (const QString& folder : folders) {
            if (QFileInfo::exists(QDir(folder).filePath(QLatin1String(plugin)))) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool MediaSupport::playerAvailable() {
    // The answer is computed on the first call and kept, so plugins installed later are seen only
    // after a restart.
    static const bool available = pluginsPresent(pluginFolders());
    return available;
}

#include "platform/AppInfo.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QVariant>

// The build passes the project's version; a build without it still gets a plausible text.
#ifndef PARCELO_SHORT_VERSION
#define PARCELO_SHORT_VERSION "1.0.0"
#endif
#ifndef PARCELO_BUNDLE_VERSION
#define PARCELO_BUNDLE_VERSION "1"
#endif

QString AppInfo::shortVersion() { return QStringLiteral(PARCELO_SHORT_VERSION); }

QString AppInfo::bundleVersion() { return QStringLiteral(PARCELO_BUNDLE_VERSION); }

QString AppInfo::displayName() { return QStringLiteral("OrvixParcelo"); }

void AppInfo::applyToApplication() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QCoreApplication::setApplicationName(displayName());
    QCoreApplication::setApplicationVersion(shortVersion());
    app->setProperty("CFBundleVersion", bundleVersion());
    // Qt refuses to decode a picture above 128 MB of pixels, which a camera of 40 megapixels already
    // passes: such a photo would be turned away as "not a picture". Decoding happens off the main
    // thread, so the only bound needed is the memory a very large picture may take.
    QImageReader::setAllocationLimit(kPictureAllocationLimitMiB);
}

#include "platform/AppInfo.h"

#include <QCoreApplication>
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
}

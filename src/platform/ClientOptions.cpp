/*
 * Declares the four options on an OptionParser and later hands any that were given to AppConfig as
 * overrides. Both host options go through one checking callback, so a bad host stops parsing with
 * a message naming the option. --home is only stored here and never applied.
 */
#include "platform/ClientOptions.h"

#include "lib/core/OptionParser.h"
#include "platform/AppConfig.h"

namespace {
// Makes the callback for one host option: an empty returned string means accepted, and only then
// is the target written.
OptionParser::Take hostInto(const QString& option, QString* target) {
    return [option, target](const QString& value) {
        if (!AppConfig::isHostAndPort(value))
            return QStringLiteral("%1 wants HOST[:PORT] (a port from 1 to 65535), not '%2'")
                .arg(option, value);
        *target = value;
        return QString();
    };
}
}  // namespace

void ClientOptions::declare(OptionParser& parser) {
    parser.value(QStringLiteral("--home"), QStringLiteral("a folder"), &home);
    parser.value(QStringLiteral("--service-host"), QStringLiteral("HOST[:PORT]"),
                 hostInto(QStringLiteral("--service-host"), &serviceHost));
    parser.value(QStringLiteral("--upload-host"), QStringLiteral("HOST[:PORT]"),
                 hostInto(QStringLiteral("--upload-host"), &uploadHost));
    parser.value(QStringLiteral("--ca-file"), QStringLiteral("a PEM file"), &caFile);
}

void ClientOptions::applyHosts() const {
    // An empty field means the option was not given, so no override is set for it.
    if (!serviceHost.isEmpty()) AppConfig::setOverride(AppConfig::Key::ServiceHost, serviceHost);
    if (!uploadHost.isEmpty()) AppConfig::setOverride(AppConfig::Key::UploadHost, uploadHost);
    if (!caFile.isEmpty()) AppConfig::setOverride(AppConfig::Key::CaFile, caFile);
}

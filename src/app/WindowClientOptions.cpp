#include "app/WindowClientOptions.h"

#include <QUrl>

namespace {
// Qt's own options that take a value (QApplication reads them; we only step over them).
const QStringList kQtOptionsWithValue = {
    QStringLiteral("-platform"), QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
    QStringLiteral("-plugin"), QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
    QStringLiteral("-qwindowtitle"), QStringLiteral("-style"), QStringLiteral("-stylesheet"),
    QStringLiteral("-display"), QStringLiteral("-geometry"), QStringLiteral("-title"), QStringLiteral("-name"),
    QStringLiteral("-session"), QStringLiteral("-widgetcount")};

QString fileArgument(const QString& argument) {
    if (argument.startsWith(QLatin1String("file:"))) return QUrl(argument).toLocalFile();
    return argument;
}
}  // namespace

WindowClientOptions WindowClientOptions::parse(const QStringList& arguments) {
    WindowClientOptions options;
    bool onlyFiles = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (onlyFiles || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            options.files << fileArgument(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        auto valueOf = [&](QString& field) {
            const int eq = argument.indexOf(QLatin1Char('='));
            if (eq >= 0) {
                field = argument.mid(eq + 1);
            } else if (i + 1 < arguments.size()) {
                field = arguments[++i];
            } else {
                options.error = QStringLiteral("%1 needs a value").arg(argument);
            }
        };
        if (argument == QLatin1String("--version")) options.version = true;
        else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) options.help = true;
        else if (argument.startsWith(QLatin1String("--home"))) valueOf(options.home);
        else if (argument.startsWith(QLatin1String("--service-host"))) valueOf(options.serviceHost);
        else if (argument.startsWith(QLatin1String("--upload-host"))) valueOf(options.uploadHost);
        else if (argument.startsWith(QLatin1String("--ca-file"))) valueOf(options.caFile);
        else if (argument.startsWith(QLatin1String("--screenshots"))) valueOf(options.screenshotsDir);
        // Qt's own options (-platform, -style, …) are left to QApplication.
        else if (kQtOptionsWithValue.contains(argument)) ++i;
        else if (argument.startsWith(QLatin1String("--"))) options.error = QStringLiteral("unknown argument '%1'").arg(argument);
        if (!options.error.isEmpty()) break;
    }
    return options;
}

QString WindowClientOptions::usage() {
    return QStringLiteral(
        "Usage: orvix-parcelo [options] [PICTURE]\n"
        "The OrvixParcelo window client: texts, files and pictures sent from a web page arrive here.\n"
        "A PICTURE opens in the photo preview, ready to send. One window runs per profile: starting\n"
        "it again brings that window to the front (with the picture, if one is given).\n\n"
        "  --home DIR              profile folder (default $ORVIX_PARCELO_HOME, else the XDG data folder)\n"
        "  --service-host H[:P]    the service (default from config.ini, else 127.0.0.1:8080)\n"
        "  --upload-host H[:P]     where photos are uploaded (default: the service host)\n"
        "  --ca-file FILE          certificate authorities (PEM) trusted for https:// hosts\n"
        "  --screenshots DIR       render every screen with sample data into DIR as PNG files and exit\n"
        "  --version               print the version and exit\n"
        "  --help                  this text\n\n"
        "Configuration: <profile>/config.ini, group [client]: service_host, upload_host, web_address, ui_scale.\n");
}

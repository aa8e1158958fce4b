/*
 * Builds `WindowClientOptions` from argv through one `OptionParser`. The shared client options are
 * declared first, then `--language`, `--theme` and three flags, plus Qt's own switches, which are
 * stepped over. When parsing fails only `error` is filled and the files stay empty; otherwise each
 * leftover argument becomes a file. `usage()` returns the fixed help text that main prints on
 * `--help` or after an error.
 */
#include "app/WindowClientOptions.h"

#include <QUrl>

#include "app/ThemeFollower.h"
#include "lib/core/OptionParser.h"

namespace {
QString fileArgument(const QString& argument) {
    if (argument.startsWith(QLatin1String("file:"))) return QUrl(argument).toLocalFile();
    return argument;
}
}  // namespace

WindowClientOptions WindowClientOptions::parse(const QStringList& arguments) {
    WindowClientOptions options;
    OptionParser parser;
    options.client.declare(parser);
    parser.value(QStringLiteral("--language"), QStringLiteral("system, zh or en"),
                 [&options](const QString& value) {
                     // The result is stored before it is checked, so a rejected word leaves
                     // `language` empty. An empty return string is the accepted case.
                     options.language = WindowLanguage::parseChoice(value);
                     return options.language
                                ? QString()
                                : QStringLiteral("--language wants system, zh or en, not '%1'").arg(value);
                 });
    parser.value(QStringLiteral("--theme"), QStringLiteral("system, light or dark"),
                 [&options](const QString& value) {
                     // The word is only validated here and kept as typed; `ThemeFollower::resolve`
                     // parses it again in main.
                     if (!ThemeFollower::parseChoice(value))
                         return QStringLiteral("--theme takes system, light or dark, not %1").arg(value);
                     options.theme = value;
                     return QString();
                 });
    parser.flag({QStringLiteral("--tray")}, &options.tray);
    parser.flag({QStringLiteral("--version")}, &options.version);
    parser.flag({QStringLiteral("--help"), QStringLiteral("-h")}, &options.help);
    // Qt's own options are read by QApplication from the same command line; we only step over them.
    parser.foreign(
        {QStringLiteral("-platform"), QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
         QStringLiteral("-plugin"), QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
         QStringLiteral("-qwindowtitle"), QStringLiteral("-style"), QStringLiteral("-stylesheet"),
         QStringLiteral("-display"), QStringLiteral("-geometry"), QStringLiteral("-title"),
         QStringLiteral("-name"), QStringLiteral("-session")},
        true);
    // These switches stand alone. The group above takes a value that is stepped over too, and the
    // last argument to `foreign` tells the two kinds apart.
    parser.foreign({QStringLiteral("-reverse"), QStringLiteral("-widgetcount"), QStringLiteral("-nograb"),
                    QStringLiteral("-dograb"), QStringLiteral("-sync"), QStringLiteral("-qmljsdebugger")},
                   false);
    // main checks `error` before any other field, so a half-parsed line is never acted on.
    if (!parser.parse(arguments)) {
        options.error = parser.problem();
        return options;
    }
    // Each positional argument becomes one entry of `files`, in order.
    for (const QString& argument : parser.arguments()) options.files << fileArgument(argument);
    return options;
}

// Fixed text only; the defaults it names are applied elsewhere, not by this function.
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
        "  --language L            system (the desktop's: Chinese for a zh_* locale, else English),\n"
        "                          zh or en (default from config.ini, else system)\n"
        "  --theme WHICH           system (follow the desktop, the default), light or dark\n"
        "  --tray                  start in the tray with the window hidden (as the session's autostart\n"
        "                          does); choosing the tray icon or starting it again shows the window\n"
        "  --version               print the version and exit\n"
        "  --help                  this text\n\n"
        "Configuration: <profile>/config.ini, group [client]: service_host, upload_host, web_address,\n"
        "ui_scale, language, theme.\n");
}

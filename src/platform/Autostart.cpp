/*
 * Manages the desktop autostart entry in the XDG autostart folder. setEnabled() either deletes the
 * entry or writes it atomically, taking the text from entryText(), which builds the Exec line from
 * the program and the profile root and quotes each argument with execArgument(). isEnabled()
 * treats the entry as on when the file can be read and has no Hidden=true line. Program and
 * profile paths are compared through sameFile(), so symlinks or relative spellings of the same
 * path compare equal.
 */
#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
const QString kDomain = QStringLiteral("autostart_error_domain");

QString sameFile(const QString& path) {
    // The canonical path resolves symlinks but is empty for a path that does not exist; in that
    // case the cleaned absolute path is compared instead.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : canonical;
}
}  // namespace

QString Autostart::directory() {
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty() && QDir::isAbsolutePath(config))
        return QDir::cleanPath(config) + QStringLiteral("/autostart");
    return QDir::homePath() + QStringLiteral("/.config/autostart");
}

QString Autostart::filePath() {
    return directory() + QLatin1Char('/') + fileName();
}

bool Autostart::isEnabled() {
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    // A desktop that "turns off" an entry may leave it with Hidden=true.
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Only this exact spelling, after trimming, counts: "Hidden=True" or spaces around "="
        // leave the entry enabled.
        if (line.trimmed() == "Hidden=true") return false;
    }
    return true;
}

QString Autostart::defaultProfileRoot() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/OrvixParcelo");
}

namespace {
QString& programOverride() {
    static QString program;
    return program;
}
}  // namespace

void Autostart::setProgramOverride(const QString& program) { programOverride() = program; }

QString Autostart::currentProgram() {
    if (!programOverride().isEmpty()) return programOverride();
    const QString running = QCoreApplication::applicationFilePath();
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("orvix-parcelo"));
    if (running.isEmpty()) return QStringLiteral("orvix-parcelo");
    // The bare program name is written when the PATH lookup resolves to the running binary, so the
    // desktop finds it through PATH. Otherwise the absolute path of the running binary is used.
    if (!onPath.isEmpty() && sameFile(onPath) == sameFile(running)) return QStringLiteral("orvix-parcelo");
    return running;
}

QString Autostart::execArgument(const QString& argument) {
    // Quoting of the Exec key: an argument with a reserved character goes in double quotes, with
    // ", `, $ and \ escaped by a backslash inside. Then the value as a whole is a string, whose
    // own escaping doubles every backslash again. A literal % is %%.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = argument;
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // An empty argument is quoted so that it stays a separate "" argument instead of vanishing.
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument) needsQuotes = needsQuotes || reserved.contains(c);
    // Example: the argument a\b c contains a space, so it becomes "a\\b c" in quotes; the second
    // pass below doubles each backslash again, giving "a\\\\b c".
    if (needsQuotes) {
        QString inner;
        for (QChar c : quoted) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                inner += QLatin1Char('\\');
            inner += c;
        }
        quoted = QLatin1Char('"') + inner + QLatin1Char('"');
    }
    QString escaped;
    for (QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else
            escaped += c;
    }
    return escaped;
}

QString Autostart::entryText(const QString& program, const QString& profileRoot) {
    QStringList exec{execArgument(program)};
    // --home is added only when the profile differs from the default root, and it is given as an
    // absolute path so the entry works from any working directory.
    if (!profileRoot.isEmpty() && sameFile(profileRoot) != sameFile(defaultProfileRoot()))
        exec << QStringLiteral("--home") << execArgument(QDir(profileRoot).absolutePath());
    // At login the client goes to the tray; the window comes when the owner asks for it.
    exec << QStringLiteral("--tray");
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=OrvixParcelo\n"
               "Comment=Texts, files and pictures sent from a web page\n"
               "Exec=%1\n"
               "Icon=orvix-parcelo\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(exec.join(QLatin1Char(' ')));
}

bool Autostart::setEnabled(bool enabled, const QString& program, const QString& profileRoot,
                           OptionalError* error) {
    const QString path = filePath();
    if (!enabled) {
        // Disabling counts as success when there is no entry to remove. Error code 2 marks a
        // failed removal, and code 1 marks a failure to create the folder or write the file.
        if (!QFile::exists(path) || QFile::remove(path)) return true;
        if (error) *error = Error{kDomain, 2, QStringLiteral("cannot remove %1").arg(path)};
        return false;
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(directory())) {
        if (error) *error = Error{kDomain, 1, QStringLiteral("cannot create %1").arg(directory())};
        return false;
    }
    // QSaveFile writes to a temporary file and only replaces the entry on commit(), so a failed
    // write leaves any old entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(program, profileRoot).toUtf8()) < 0 ||
        !file.commit()) {
        if (error)
            *error = Error{kDomain, 1, QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
        return false;
    }
    return true;
}

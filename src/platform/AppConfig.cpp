/*
 * Resolves each configuration key by precedence: a command-line override, then the environment,
 * then the profile's INI file, then a built-in default, with an empty value counting as unset. The
 * file and the environment are read lazily into one function-local State on the first value() call
 * and stay cached until reload() replaces that State. Host values are normalised as they come in,
 * so that urlOf() can rebuild a full address with exactly one scheme. store() writes the INI file
 * and then rebuilds the cache while keeping the overrides.
 */
#include "platform/AppConfig.h"

#include "platform/AppPaths.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <array>
#include <optional>

namespace {
// Both State arrays take their size from this list, and slots are addressed by the enum's numeric
// value. Each Key must therefore appear here: a missing one would never be loaded and, if it were
// the last, would fall outside the arrays.
constexpr std::array kAllKeys{AppConfig::Key::ServiceHost,     AppConfig::Key::UploadHost,
                              AppConfig::Key::FeedbackHost,    AppConfig::Key::WebAddress,
                              AppConfig::Key::StoreIdentifier, AppConfig::Key::HardwareAddress,
                              AppConfig::Key::CaFile};
const QLatin1String kHttp("http://");
const QLatin1String kHttps("https://");

// `loaded` guards the one-time read, `fromFileAndEnvironment` holds the merged file and
// environment value per key, and `overrides` holds command-line values, which win in value().
struct State {
    bool loaded = false;
    std::array<QString, kAllKeys.size()> fromFileAndEnvironment;
    std::array<QString, kAllKeys.size()> overrides;
};

State& state() {
    static State s;
    return s;
}

size_t indexOf(AppConfig::Key key) { return static_cast<size_t>(key); }

// Hosts are written "host[:port]", or "https://host[:port]" for TLS; people also paste whole
// addresses, so "http://" (the meaning of no scheme) and a trailing slash are dropped rather than
// producing "http://http://...", and "https://" is kept in one spelling.
QString normalised(AppConfig::Key key, QString value) {
    value = value.trimmed();
    if (key == AppConfig::Key::ServiceHost || key == AppConfig::Key::UploadHost ||
        key == AppConfig::Key::FeedbackHost) {
        if (value.startsWith(kHttp, Qt::CaseInsensitive)) value = value.mid(kHttp.size());
        if (value.startsWith(kHttps, Qt::CaseInsensitive)) value = kHttps + value.mid(kHttps.size());
        while (value.endsWith(QLatin1Char('/'))) value.chop(1);
    }
    return value;
}

void load() {
    State& s = state();
    if (s.loaded) return;
    // This is set before reading, so a missing or unreadable file still counts as loaded until
    // reload().
    s.loaded = true;
    const QString path = AppConfig::configFilePath();
    std::optional<QSettings> settings;
    // Without a path, or without a regular file at it, no QSettings is opened and the file
    // contributes nothing for any key.
    if (!path.isEmpty() && QFileInfo(path).isFile()) settings.emplace(path, QSettings::IniFormat);
    for (AppConfig::Key key : kAllKeys) {
        QString value;
        if (settings) value = normalised(key, settings->value(QStringLiteral("client/") + AppConfig::iniKey(key)).toString());
        const QString env = normalised(key, qEnvironmentVariable(AppConfig::environmentName(key).toLatin1().constData()));
        // The environment is read after the file and replaces its value only when the variable is
        // non-empty after trimming.
        if (!env.isEmpty()) value = env;
        s.fromFileAndEnvironment[indexOf(key)] = value;
    }
}
}  // namespace

QString AppConfig::value(Key key) {
    load();
    const State& s = state();
    if (!s.overrides[indexOf(key)].isEmpty()) return s.overrides[indexOf(key)];
    if (!s.fromFileAndEnvironment[indexOf(key)].isEmpty()) return s.fromFileAndEnvironment[indexOf(key)];
    // A default may itself call value(): the upload and feedback hosts answer with serviceHost().
    return defaultValue(key);
}

bool AppConfig::usesTls(const QString& hostValue) { return hostValue.trimmed().startsWith(kHttps, Qt::CaseInsensitive); }

QString AppConfig::urlOf(const QString& hostValue, const QString& path) {
    QString host = hostValue.trimmed();
    const bool tls = usesTls(host);
    if (tls)
        host = host.mid(kHttps.size());
    else if (host.startsWith(kHttp, Qt::CaseInsensitive))
        host = host.mid(kHttp.size());
    while (host.endsWith(QLatin1Char('/'))) host.chop(1);
    return (tls ? QString(kHttps) : QString(kHttp)) + host + path;
}

QString AppConfig::url(Key host, const QString& path) { return urlOf(value(host), path); }

bool AppConfig::isHostAndPort(const QString& text) {
    // An optional scheme; a DNS name or dotted address, or a bracketed IPv6 address; then an
    // optional decimal port.
    static const QRegularExpression shape(
        QStringLiteral("^(?:[hH][tT][tT][pP][sS]?://)?(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,62})(?:\\.[A-Za-z0-9-]{1,63})*\\.?|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch()) return false;
    // The pattern allows up to five digits, so "host:99999" and "host:0" match the shape but are
    // rejected below, while "host:65535" passes.
    const QString port = match.captured(1);
    if (port.isEmpty()) return true;
    const int number = port.toInt();
    return number >= 1 && number <= 65535;
}

bool AppConfig::store(Key key, const QString& value) {
    const QString path = configFilePath();
    if (path.isEmpty()) return false;
    {
        // The inner scope ends the QSettings object before the cache is rebuilt from the file.
        QSettings settings(path, QSettings::IniFormat);
        const QString name = QStringLiteral("client/") + iniKey(key);
        if (value.isEmpty())
            settings.remove(name);
        else
            settings.setValue(name, value);
        settings.sync();
        // On a write failure this returns before the cache is touched, so the previously loaded
        // values stay in use.
        if (settings.status() != QSettings::NoError) return false;
    }
    // Overrides from the command line stay; only what the file says is read again.
    const auto overrides = state().overrides;
    // reload() clears the overrides as well, so they are copied out and put back; the file and
    // environment are read again on the next value().
    reload();
    state().overrides = overrides;
    return true;
}

QString AppConfig::serviceEndpoint() { return url(Key::ServiceHost, QStringLiteral("/intf.php")); }

void AppConfig::setOverride(Key key, const QString& value) { state().overrides[indexOf(key)] = normalised(key, value); }

// Replacing the whole State also resets `loaded`, which is what makes the next value() read again.
void AppConfig::reload() { state() = State{}; }

QString AppConfig::iniKey(Key key) {
    switch (key) {
    case Key::ServiceHost: return QStringLiteral("service_host");
    case Key::UploadHost: return QStringLiteral("upload_host");
    case Key::FeedbackHost: return QStringLiteral("feedback_host");
    case Key::WebAddress: return QStringLiteral("web_address");
    case Key::StoreIdentifier: return QStringLiteral("store_id");
    case Key::HardwareAddress: return QStringLiteral("hardware_address");
    case Key::CaFile: return QStringLiteral("ca_file");
    }
    // This is reached only with a value outside the enum, and returns empty.
    return QString();
}

QString AppConfig::environmentName(Key key) {
    switch (key) {
    case Key::ServiceHost: return QStringLiteral("ORVIX_PARCELO_SERVICE_HOST");
    case Key::UploadHost: return QStringLiteral("ORVIX_PARCELO_UPLOAD_HOST");
    case Key::FeedbackHost: return QStringLiteral("ORVIX_PARCELO_FEEDBACK_HOST");
    case Key::WebAddress: return QStringLiteral("ORVIX_PARCELO_WEB_ADDRESS");
    case Key::StoreIdentifier: return QStringLiteral("ORVIX_PARCELO_STORE_ID");
    case Key::HardwareAddress: return QStringLiteral("ORVIX_PARCELO_HWADDR");
    case Key::CaFile: return QStringLiteral("ORVIX_PARCELO_CA_FILE");
    }
    return QString();
}

QString AppConfig::defaultValue(Key key) {
    switch (key) {
    case Key::ServiceHost: return QStringLiteral("127.0.0.1:8080");
    // The reference service is all of these on one port.
    case Key::UploadHost:
    case Key::FeedbackHost: return serviceHost();
    case Key::WebAddress: return url(Key::ServiceHost, QStringLiteral("/"));
    case Key::StoreIdentifier: return QStringLiteral("0");
    case Key::HardwareAddress:
    case Key::CaFile: return QString();
    }
    return QString();
}

QString AppConfig::configFilePath() {
    const QString root = AppPaths::profileRoot();
    // An empty result makes load() skip the file and makes store() fail.
    return root.isEmpty() ? QString() : root + QStringLiteral("/config.ini");
}

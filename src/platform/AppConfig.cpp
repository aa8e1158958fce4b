#include "platform/AppConfig.h"

#include "platform/AppPaths.h"

#include <QFileInfo>
#include <QSettings>

#include <array>
#include <optional>

namespace {
constexpr std::array kAllKeys{AppConfig::Key::ServiceHost, AppConfig::Key::UploadHost, AppConfig::Key::FeedbackHost,
                              AppConfig::Key::WebAddress, AppConfig::Key::StoreIdentifier};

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

// Hosts are written "host[:port]"; people also paste whole addresses, so a scheme and a trailing
// slash are dropped rather than producing "http://http://...".
QString normalised(AppConfig::Key key, QString value) {
    value = value.trimmed();
    if (key == AppConfig::Key::ServiceHost || key == AppConfig::Key::UploadHost ||
        key == AppConfig::Key::FeedbackHost) {
        if (value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) value = value.mid(7);
        while (value.endsWith(QLatin1Char('/'))) value.chop(1);
    }
    return value;
}

void load() {
    State& s = state();
    if (s.loaded) return;
    s.loaded = true;
    const QString path = AppConfig::configFilePath();
    std::optional<QSettings> settings;
    if (!path.isEmpty() && QFileInfo(path).isFile()) settings.emplace(path, QSettings::IniFormat);
    for (AppConfig::Key key : kAllKeys) {
        QString value;
        if (settings) value = normalised(key, settings->value(QStringLiteral("client/") + AppConfig::iniKey(key)).toString());
        const QString env = normalised(key, qEnvironmentVariable(AppConfig::environmentName(key).toLatin1().constData()));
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
    return defaultValue(key);
}

QString AppConfig::serviceEndpoint() { return QStringLiteral("http://") + serviceHost() + QStringLiteral("/intf.php"); }

void AppConfig::setOverride(Key key, const QString& value) { state().overrides[indexOf(key)] = normalised(key, value); }

void AppConfig::reload() { state() = State{}; }

QString AppConfig::iniKey(Key key) {
    switch (key) {
    case Key::ServiceHost: return QStringLiteral("service_host");
    case Key::UploadHost: return QStringLiteral("upload_host");
    case Key::FeedbackHost: return QStringLiteral("feedback_host");
    case Key::WebAddress: return QStringLiteral("web_address");
    case Key::StoreIdentifier: return QStringLiteral("store_id");
    }
    return QString();
}

QString AppConfig::environmentName(Key key) {
    switch (key) {
    case Key::ServiceHost: return QStringLiteral("ORVIX_PARCELO_SERVICE_HOST");
    case Key::UploadHost: return QStringLiteral("ORVIX_PARCELO_UPLOAD_HOST");
    case Key::FeedbackHost: return QStringLiteral("ORVIX_PARCELO_FEEDBACK_HOST");
    case Key::WebAddress: return QStringLiteral("ORVIX_PARCELO_WEB_ADDRESS");
    case Key::StoreIdentifier: return QStringLiteral("ORVIX_PARCELO_STORE_ID");
    }
    return QString();
}

QString AppConfig::defaultValue(Key key) {
    switch (key) {
    case Key::ServiceHost:
    case Key::UploadHost:
    case Key::FeedbackHost: return QStringLiteral("127.0.0.1:8080");
    case Key::WebAddress: return QStringLiteral("http://127.0.0.1:8080/");
    case Key::StoreIdentifier: return QStringLiteral("0");
    }
    return QString();
}

QString AppConfig::configFilePath() {
    const QString root = AppPaths::profileRoot();
    return root.isEmpty() ? QString() : root + QStringLiteral("/config.ini");
}

// A settings portal of our own for the tests: owns org.freedesktop.portal.Desktop on the session bus it
// is started on and answers org.freedesktop.portal.Settings for org.freedesktop.appearance
// color-scheme, starting from the value given on its command line. With --read-only it plays a portal
// from before ReadOne (Read alone, the value in a variant inside a variant). The test changes the
// value through /control, and the portal emits SettingChanged as a desktop's does.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

class Settings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    Settings(uint scheme, bool readOnly) : scheme_(scheme), readOnly_(readOnly) {}

    void change(uint scheme) {
        scheme_ = scheme;
        emit SettingChanged(kNamespace, kKey, QDBusVariant(QVariant::fromValue(scheme)));
    }

public slots:
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key) {
        if (readOnly_) {
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                           QStringLiteral("no ReadOne here"));
            return {};
        }
        if (!known(nameSpace, key)) return {};
        return QDBusVariant(QVariant::fromValue(scheme_));
    }
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        if (!known(nameSpace, key)) return {};
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme_))));
    }

signals:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    bool known(const QString& nameSpace, const QString& key) {
        if (nameSpace == kNamespace && key == kKey) return true;
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("Requested setting not found"));
        return false;
    }

    uint scheme_;
    bool readOnly_;
};

// What the test calls to play the desktop: the person picks another colour scheme.
class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvixparcelo.FakePortal")
public:
    explicit Control(Settings* settings) : settings_(settings) {}

public slots:
    void SetColorScheme(uint scheme) { settings_->change(scheme); }
    // Another setting changes: the client must not take it for the colour scheme.
    void ChangeOther() {
        emit settings_->SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                       QStringLiteral("accent-color"), QDBusVariant(QVariant::fromValue(1u)));
    }

private:
    Settings* settings_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qRegisterMetaType<QDBusVariant>();
    const QStringList args = app.arguments().mid(1);
    bool ok = false;
    const uint scheme = args.value(0).toUInt(&ok);
    if (!ok || args.size() > 2 || (args.size() == 2 && args[1] != QLatin1String("--read-only"))) {
        std::fprintf(stderr, "usage: fake_settings_portal SCHEME [--read-only]\n");
        return 2;
    }
    Settings settings(scheme, args.size() == 2);
    Control control(&settings);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake_settings_portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "fake_settings_portal.moc"

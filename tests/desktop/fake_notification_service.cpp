// A notification service of our own for the tests: owns org.freedesktop.Notifications on the
// session bus it is started on, writes every Notify call to a file (one line, fields percent-encoded
// and separated by tabs: id, application, summary, body, actions, the desktop-entry hint), and on
// request from the test emits ActionInvoked as a person's click would.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <cstdio>

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Notifications(const QString& record) : record_(record) {}

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("orvix tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        Q_UNUSED(expireTimeout);
        const uint id = ++last_;
        QFile file(record_);
        if (file.open(QIODevice::Append)) {
            const QStringList fields{QString::number(id), appName, summary, body, actions.join(QLatin1Char(',')),
                                     hints.value(QStringLiteral("desktop-entry")).toString()};
            QByteArray line;
            for (const QString& field : fields) line += QUrl::toPercentEncoding(field) + '\t';
            line.chop(1);
            file.write(line + '\n');
        }
        return id;
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void ActivationToken(uint id, const QString& token);
    void NotificationClosed(uint id, uint reason);

private:
    QString record_;
    uint last_ = 0;
};

// What the test calls to play the person: choose an action of a shown notification.
class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvixparcelo.FakeNotifications")
public:
    explicit Control(Notifications* service) : service_(service) {}

public slots:
    void Invoke(uint id, const QString& action) {
        emit service_->ActivationToken(id, QStringLiteral("fake-token"));
        emit service_->ActionInvoked(id, action);
        emit service_->NotificationClosed(id, 2);
    }

private:
    Notifications* service_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_notification_service RECORD-FILE\n");
        return 2;
    }
    Notifications service(QString::fromLocal8Bit(argv[1]));
    Control control(&service);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerObject(QStringLiteral("/control"), &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "fake_notification_service: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "fake_notification_service.moc"

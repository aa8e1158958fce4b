#include "platform/ColorSchemePortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {
// Asked once at start, before the window shows: a portal that does not answer by then is taken as none.
constexpr int kReadTimeoutMs = 1500;
}  // namespace

ColorSchemePortal::ColorSchemePortal(QObject* parent) : QObject(parent) {
    qRegisterMetaType<QDBusVariant>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    preference_ = read();
}

ColorSchemePortal::Preference ColorSchemePortal::fromValue(QVariant value) {
    // ReadOne hands the value in one variant, the older Read in a variant inside a variant.
    for (int depth = 0;
         depth < 4 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok) return Preference::Unknown;
    switch (scheme) {
        case 0:
            return Preference::NoPreference;
        case 1:
            return Preference::Dark;
        case 2:
            return Preference::Light;
        default:
            return Preference::NoPreference;  // a value this client does not know yet: no preference
    }
}

ColorSchemePortal::Preference ColorSchemePortal::read() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const char* method : {"ReadOne", "Read"}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                           QString::fromLatin1(kInterface), QString::fromLatin1(method));
        call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kReadTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return fromValue(reply.arguments().first());
        // Portals older than ReadOne answer Read only; anything else means no portal to ask.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) break;
    }
    return Preference::Unknown;
}

void ColorSchemePortal::onSettingChanged(const QString& nameSpace, const QString& key,
                                         const QDBusVariant& value) {
    if (nameSpace != QLatin1String(kNamespace) || key != QLatin1String(kKey)) return;
    const Preference now = fromValue(value.variant());
    if (now == Preference::Unknown || now == preference_) return;
    preference_ = now;
    emit preferenceChanged(now);
}

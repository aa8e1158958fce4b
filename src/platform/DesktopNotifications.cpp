/*
 * Shows notifications through the freedesktop notification service on the session bus and maps the
 * ids it returns back to caller keys. notify() asks the service's capabilities once, sends Notify
 * without waiting, and stores the returned id in keys_ when the reply comes. The bus signals
 * connected in the constructor look ids up there: a click on the default or open action becomes
 * actionInvoked(key), and closing drops the entry. Signals for ids not in keys_ are ignored, and
 * none are connected when the bus was down at construction.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
// The action identifiers sent with each notification; onActionInvoked acts only on these two.
const QString kDefaultAction = QStringLiteral("default");
const QString kOpenAction = QStringLiteral("open");
// Long bodies are cut: a notification is a glance, the window has the rest.
constexpr int kMaxBodyChars = 300;
}  // namespace

DesktopNotifications::DesktopNotifications(const QString& applicationName, QObject* parent)
    : QObject(parent), applicationName_(applicationName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The service name as sender: signals of other programs on the same interface are not ours.
    const QString service = QString::fromLatin1(kService), path = QString::fromLatin1(kPath),
                  iface = QString::fromLatin1(kInterface);
    bus.connect(service, path, iface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(service, path, iface, QStringLiteral("ActivationToken"), this,
                SLOT(onActivationToken(uint, QString)));
    bus.connect(service, path, iface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::available() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString service = QString::fromLatin1(kService);
    if (bus.interface()->isServiceRegistered(service).value()) return true;
    // Most desktops start their notification daemon on the first call.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(service);
}

QString DesktopNotifications::bodyText(const QString& body) const {
    // With the 300 limit, a 301-character body keeps its first 299 characters plus an ellipsis,
    // 300 in all; escaping comes after the cut, so the escaped text may be longer.
    QString text = body.size() > kMaxBodyChars ? body.left(kMaxBodyChars - 1) + QChar(0x2026) : body;
    return markup_ ? text.toHtmlEscaped() : text;
}

bool DesktopNotifications::notify(const QString& summary, const QString& body, const QString& key) {
    if (!available()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!capabilitiesAsked_) {
        // Asked once, before the first notification, so its body is escaped the right way.
        capabilitiesAsked_ = true;
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
            QStringLiteral("GetCapabilities"));
        // A blocking call with a two-second limit; a failed or late answer leaves markup_ false,
        // so bodies go out unescaped.
        const QDBusReply<QStringList> capabilities = bus.call(ask, QDBus::Block, 2000);
        markup_ = capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("orvix-parcelo"));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    // Urgency 1 is the normal level of the notification specification.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // Actions go as pairs of identifier and label: default and open, each with its shown label.
    const QStringList actions{kDefaultAction, tr("打开"), kOpenAction, tr("查看消息")};
    // Notify takes, in order: application name, replaces id 0 for a new notification, icon,
    // summary, body, actions, hints, and -1 so the service picks how long it stays.
    call << applicationName_ << uint(0) << QStringLiteral("orvix-parcelo") << summary << bodyText(body)
         << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            qWarning("orvix-parcelo: the notification service refused: %s",
                     qPrintable(reply.error().message()));
            return;
        }
        // Only a notification the service accepted gets an entry, so later signals for its id can
        // be matched to `key`.
        keys_.insert(reply.value(), key);
        emit notificationShown(reply.value(), key);
    });
    return true;
}

void DesktopNotifications::onActivationToken(uint id, const QString& token) {
    // Wayland lets a window take the focus only with the token the service got for the click.
    if (keys_.contains(id) && !token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
    const auto found = keys_.constFind(id);
    if (found == keys_.constEnd()) return;
    if (action != kDefaultAction && action != kOpenAction) return;
    const QString key = *found;
    emit actionInvoked(key);
}

void DesktopNotifications::onNotificationClosed(uint id, uint) {
    // Forgetting the id keeps keys_ from growing; a late click on a closed notification then finds
    // nothing.
    keys_.remove(id);
}

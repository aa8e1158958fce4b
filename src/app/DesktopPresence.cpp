/*
 * Extends the client beyond its window with a tray icon and desktop notifications. Messages
 * inserted into the live message query are collected one change at a time, but only while the
 * window is not both visible and active. When the query ends a round of changes, they are
 * announced together: the tray count rises and a single notification names up to kNamedMessages of
 * them. Showing or activating the window clears the count, and closing it only hides it while
 * autostart is on. Both tray actions and notification actions raise the window.
 */
#include "app/DesktopPresence.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <algorithm>

#include "app/StartupNotification.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/VxMessage.h"
#include "platform/Autostart.h"
#include "platform/DesktopNotifications.h"
#include "widgets/TrayIcon.h"
#include "widgets/WindowShell.h"

namespace {
// Uses the collapsed content, falling back to the enclosure title and then to the message title,
// so that each named message fits on one line.
QString oneLine(const VxMessage* msg) {
    QString text = msg->content().simplified();
    if (text.isEmpty() && msg->enclosure()) text = msg->enclosure()->title();
    if (text.isEmpty()) text = msg->title();
    return text;
}
}  // namespace

DesktopPresence::DesktopPresence(WindowShell* window, const QString& applicationName, QObject* parent)
    : QObject(parent),
      window_(window),
      windowObject_(window),
      applicationName_(applicationName),
      tray_(new TrayIcon(window->windowIcon(), applicationName, this)),
      notifications_(new DesktopNotifications(applicationName, this)) {
    window->installEventFilter(this);
    connect(tray_, &TrayIcon::openRequested, this, [this] { raiseWindow(); });
    connect(tray_, &TrayIcon::quitRequested, this, &DesktopPresence::quitRequested);
    // The key is the newest message's ID as decimal text (see announceArrivals). A key that is not
    // a number gives 0.
    connect(notifications_, &DesktopNotifications::actionInvoked, this, [this](const QString& key) {
        raiseWindow();
        emit messageRequested(key.toLongLong());
    });
}

void DesktopPresence::watchArrivals() {
    // Without this guard, a second call would connect twice and count each arrival twice.
    if (watching_) return;
    watching_ = true;
    // Every stored message passes the live query; the ones from the service are the arrivals.
    FetchedResultsController* frc = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    connect(frc, &FetchedResultsController::didChangeObject, this,
            [this](VxMessage* msg, int type, int, int) { collectArrival(msg, type); });
    connect(frc, &FetchedResultsController::controllerDidChangeContent, this, &DesktopPresence::announceArrivals);
}

DesktopPresence::~DesktopPresence() = default;

int DesktopPresence::unread() const {
    return tray_->unread();
}

bool DesktopPresence::keepsRunningWhenClosed() {
    return Autostart::isEnabled();
}

void DesktopPresence::raiseWindow(const QString& activationToken) {
    if (!window_) return;
    // On Wayland the token is placed in XDG_ACTIVATION_TOKEN before the window is activated below.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    // On X11 the token is the launch's start-up id: the window carries it when it asks for the
    // focus, and the launch is ended, whether the window was hidden, behind or already in front.
    StartupNotification::attach(window_, activationToken);
    // A minimized window needs showNormal. show alone would leave it minimized.
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
    window_->raise();
    window_->activateWindow();
    StartupNotification::complete(activationToken);
}

void DesktopPresence::collectArrival(VxMessage* msg, int type) {
    // Only inserts count, and the message IDs that isPhoneMadeMsgID flags are skipped.
    if (type != FetchedResultsController::ChangeInsert || !msg || VxMessage::isPhoneMadeMsgID(msg->msgID()))
        return;
    // The owner is already looking at the window, so nothing is announced.
    if (window_ && window_->isVisible() && window_->isActiveWindow()) return;
    arrivals_ << msg;
}

QString DesktopPresence::summaryFor(const QList<VxMessage*>& messages) {
    if (messages.size() == 1) {
        const QString title = messages.first()->title().simplified();
        return title.isEmpty() ? tr("新消息") : title;
    }
    return tr("%n条新消息", nullptr, int(messages.size()));
}

QString DesktopPresence::bodyFor(const QList<VxMessage*>& messages) {
    if (messages.size() == 1) {
        const VxMessage* msg = messages.first();
        if (!msg->content().isEmpty()) return msg->content();
        return msg->enclosure() ? msg->enclosure()->title() : QString();
    }
    QStringList lines;
    // For example, five messages give three one-line texts followed by a "…" line, while exactly
    // three give three lines and no ellipsis.
    for (int i = 0; i < messages.size() && i < kNamedMessages; ++i) lines << oneLine(messages[i]);
    if (messages.size() > kNamedMessages) lines << QStringLiteral("…");
    return lines.join(QLatin1Char('\n'));
}

void DesktopPresence::announceArrivals() {
    QList<VxMessage*> messages;
    // The QPointer drops messages deleted since the change, and a message reported twice is named
    // only once.
    for (const QPointer<VxMessage>& msg : std::as_const(arrivals_)) {
        if (msg && !messages.contains(msg.data())) messages << msg.data();
    }
    arrivals_.clear();
    if (messages.isEmpty()) return;
    // Sorting by descending msgID puts the newest first. It heads the lines and gives the
    // notification its key.
    std::sort(messages.begin(), messages.end(),
              [](VxMessage* a, VxMessage* b) { return a->msgID() > b->msgID(); });
    tray_->setUnread(tray_->unread() + int(messages.size()));
    const QString summary = summaryFor(messages), body = bodyFor(messages);
    const bool throughService =
        notifications_->notify(summary, body, QString::number(messages.first()->msgID()));
    // When the notification service does not take the notification, the tray balloon shows it
    // instead.
    if (!throughService) tray_->showMessage(summary, body);
    emit announced(summary, body, throughService);
}

bool DesktopPresence::eventFilter(QObject* watched, QEvent* event) {
    // The raw pointer is compared because window_ may already be null while the window is being
    // destroyed.
    if (watched == windowObject_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::WindowActivate:
                tray_->setUnread(0);
                break;
            case QEvent::Close:
                if (keepsRunningWhenClosed()) {
                    // Starting with the session means staying around: the tray brings the window back.
                    event->ignore();
                    if (window_) window_->hide();
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

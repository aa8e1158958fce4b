#include "app/StartupNotification.h"

#include <QGuiApplication>
#include <qguiapplication_platform.h>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

namespace {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
}

// Ids are the launcher's text; one that could break the message or the property is none of ours.
bool usable(const QString& startupId) {
    return !startupId.isEmpty() && startupId.size() <= 512 &&
           std::none_of(startupId.begin(), startupId.end(), [](QChar c) { return c.unicode() < 0x20; });
}

}  // namespace

QByteArray StartupNotification::removeMessage(const QString& startupId) {
    // A value with a space, a quote or a backslash is quoted, with quote and backslash escaped.
    const QByteArray id = startupId.toUtf8();
    QByteArray value = id;
    if (id.contains(' ') || id.contains('"') || id.contains('\\')) {
        value = "\"";
        for (char c : id) {
            if (c == '"' || c == '\\') value += '\\';
            value += c;
        }
        value += '"';
    }
    return "remove: ID=" + value;
}

void StartupNotification::attach(QWidget* window, const QString& startupId) {
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window || !usable(startupId)) return;
    const QByteArray id = startupId.toUtf8();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                        atom(connection, "_NET_STARTUP_ID"), atom(connection, "UTF8_STRING"), 8,
                        uint32_t(id.size()), id.constData());
    xcb_flush(connection);
}

void StartupNotification::complete(const QString& startupId) {
    xcb_connection_t* connection = x11Connection();
    if (!connection || !usable(startupId)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return;
    // The message goes to the root window in pieces of 20 bytes, the first typed BEGIN, the rest
    // continuing it, the whole ended by a NUL byte; listeners select property changes on the root.
    QByteArray message = removeMessage(startupId);
    message.append('\0');
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    for (qsizetype sent = 0; sent < message.size(); sent += 20) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = screen->root;
        event.type = sent == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + sent,
                    size_t(std::min<qsizetype>(20, message.size() - sent)));
        xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(connection);
}

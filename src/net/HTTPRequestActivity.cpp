/*
 * Keeps a count of open connections behind a mutex, changed from the request thread, and a visible
 * flag that only the object's own thread changes. An open posts a call that switches the flag on
 * at once. The close that brings the count to zero posts a 500 ms single-shot timer, and its
 * handler switches the flag off only if the count is still zero when it fires.
 */
#include "net/HTTPRequestActivity.h"

#include "net/HTTPRequestEngine.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
constexpr int SwitchOffDelayMs = 500;
}

HTTPRequestActivity* HTTPRequestActivity::shared() {
    static HTTPRequestActivity* instance = [] {
        auto* created = new HTTPRequestActivity;
        // Binding the object to the application's thread makes timers that use it as context fire
        // there; with no application object it stays on the thread that first called shared().
        if (QCoreApplication::instance() != nullptr) created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return instance;
}

HTTPRequestActivity::HTTPRequestActivity() = default;

int HTTPRequestActivity::openConnectionCount() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void HTTPRequestActivity::connectionOpened() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    HTTPRequestEngine::postToMainThread([this] { setVisible(true); });
}

void HTTPRequestActivity::connectionClosed() {
    bool idle;
    {
        std::lock_guard lock(mutex_);
        // An unmatched close cannot push the count below zero.
        if (count_ > 0) --count_;
        idle = count_ == 0;
    }
    if (idle) {
        HTTPRequestEngine::postToMainThread(
            [this] { QTimer::singleShot(SwitchOffDelayMs, this, [this] { switchOffIfIdle(); }); });
    }
}

void HTTPRequestActivity::switchOffIfIdle() {
    // Re-reads the count under the lock, so an open during the 500 ms keeps the indicator on.
    if (openConnectionCount() == 0) setVisible(false);
}

void HTTPRequestActivity::setVisible(bool visible) {
    // An unchanged value emits nothing, so each burst of opens signals once.
    if (visible_ == visible) return;
    visible_ = visible;
    emit networkActivityIndicatorVisibleChanged(visible);
}

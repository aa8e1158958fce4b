/*
 * Keeps one application-wide message and pushes it to a status strip: the one set explicitly, or
 * else the window shell's. A single-shot timer clears it. Each post restarts the timer, so only
 * the latest message's duration counts.
 */
#include "widgets/StatusBarOverlay.h"

#include "platform/MainThread.h"
#include "widgets/StatusStrip.h"
#include "widgets/WindowShell.h"

#include <QTimer>

StatusBarOverlay* StatusBarOverlay::sharedInstance() {
    PARCELO_CHECK_MAIN_THREAD();
    // Created on first use and never deleted.
    static StatusBarOverlay* instance = new StatusBarOverlay;
    return instance;
}

StatusBarOverlay::StatusBarOverlay() : timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { clear(animated_); });
}

void StatusBarOverlay::setStatusStrip(StatusStrip* strip) {
    // Switching strips wipes the old one and copies a pending message onto the new one without
    // animation.
    if (strip_ && strip_ != strip) strip_->clearMessage(false);
    strip_ = strip;
    if (strip_ && !message_.isEmpty()) strip_->showMessage(message_, false);
}

StatusStrip* StatusBarOverlay::statusStrip() const {
    if (strip_) return strip_;
    if (WindowShell* shell = WindowShell::instance()) return shell->statusStrip();
    return nullptr;
}

void StatusBarOverlay::postImmediateMessage(const QString& message, double durationSeconds, bool animated) {
    PARCELO_CHECK_MAIN_THREAD();
    message_ = message;
    animated_ = animated;
    if (StatusStrip* strip = statusStrip()) strip->showMessage(message, animated);
    timer_->start(std::max(0, int(durationSeconds * 1000)));
    emit messageChanged(message_);
}

void StatusBarOverlay::clear(bool animated) {
    if (StatusStrip* strip = statusStrip()) {
        // Clears the strip only if it still shows this message, so text put there by others stays.
        if (strip->message() == message_) strip->clearMessage(animated);
    }
    message_.clear();
    emit messageChanged(message_);
}

QString StatusBarOverlay::visibleMessage() const { return message_; }

/*
 * Turns a theme word into a fixed or System choice and pushes the resulting scheme to `Theme`.
 * With System, the constructor creates a `ColorSchemePortal` and installs an application event
 * filter. A portal preference change or an application palette change then calls `apply`, which
 * recomputes `scheme()` and hands it to `Theme::setScheme`. `scheme()` takes a fixed choice first,
 * then the portal's Dark or Light, and otherwise the palette's window colour.
 */
#include "app/ThemeFollower.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

std::optional<ThemeFollower::Choice> ThemeFollower::parseChoice(const QString& word) {
    const QString w = word.trimmed().toLower();
    if (w == QLatin1String("system")) return Choice::System;
    if (w == QLatin1String("light")) return Choice::Light;
    if (w == QLatin1String("dark")) return Choice::Dark;
    return std::nullopt;
}

ThemeFollower::Choice ThemeFollower::resolve(const QString& option, const QString& configured) {
    // The command-line word wins even when the configured one is valid. An empty or unknown option
    // parses to nothing and falls through to config.ini.
    if (auto choice = parseChoice(option)) return *choice;
    // A word config.ini does not know is as good as none: the desktop decides.
    if (auto choice = parseChoice(configured)) return *choice;
    return Choice::System;
}

ThemeFollower::ThemeFollower(Choice choice, QObject* parent) : QObject(parent), choice_(choice) {
    if (choice_ == Choice::System) {
        portal_ = new ColorSchemePortal(this);
        connect(portal_, &ColorSchemePortal::preferenceChanged, this, &ThemeFollower::apply);
        if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    apply();
}

Theme::Scheme ThemeFollower::fromApplicationPalette() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // `lightness()` runs from 0 to 255, so a window colour of lightness 127 counts as dark and 128
    // as light.
    return window.lightness() < 128 ? Theme::Scheme::Dark : Theme::Scheme::Light;
}

Theme::Scheme ThemeFollower::scheme() const {
    switch (choice_) {
        case Choice::Light:
            return Theme::Scheme::Light;
        case Choice::Dark:
            return Theme::Scheme::Dark;
        case Choice::System:
            break;
    }
    switch (portal_ ? portal_->preference() : ColorSchemePortal::Preference::Unknown) {
        case ColorSchemePortal::Preference::Dark:
            return Theme::Scheme::Dark;
        case ColorSchemePortal::Preference::Light:
            return Theme::Scheme::Light;
        case ColorSchemePortal::Preference::NoPreference:
        case ColorSchemePortal::Preference::Unknown:
            break;
    }
    return fromApplicationPalette();
}

void ThemeFollower::apply() {
    Theme::setScheme(scheme());
}

bool ThemeFollower::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) apply();
    return QObject::eventFilter(watched, event);
}

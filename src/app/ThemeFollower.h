#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "platform/ColorSchemePortal.h"
#include "widgets/Theme.h"

// Decides which set the window paints with and keeps it current: a fixed choice ("light", "dark") from
// --theme or `theme=` in config.ini, or with "system" (the default) the desktop's colour scheme from the
// settings portal, live; where no portal states a preference, the application palette's window colour
// (dark when its lightness is under half), followed when the desktop changes that palette.
class ThemeFollower : public QObject {
    Q_OBJECT
public:
    enum class Choice { System, Light, Dark };
    // "system", "light" or "dark", in any case; nothing for any other word.
    static std::optional<Choice> parseChoice(const QString& word);
    // The choice of the command line when given, else of config.ini, else System.
    static Choice resolve(const QString& option, const QString& configured);

    explicit ThemeFollower(Choice choice, QObject* parent = nullptr);
    Theme::Scheme scheme() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    static Theme::Scheme fromApplicationPalette();

    Choice choice_;
    ColorSchemePortal* portal_ = nullptr;
};

#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <optional>

class QCoreApplication;

// The language the window speaks: the Chinese texts of the sources, or their English translation
// compiled from resources/translations/orvix-parcelo_en.ts. Chosen by --language, else
// `language` in [client] of config.ini, else the desktop's locale.
class WindowLanguage {
public:
    enum class Language { Chinese, English };

    // "system", "zh" or "en" (as --language and config.ini write them); nullopt for anything else.
    enum class Choice { System, Chinese, English };
    static std::optional<Choice> parseChoice(const QString& text);

    // The desktop's language as gettext reads it: LC_ALL, else LC_MESSAGES, else LANG names the
    // locale; unless that locale is C or POSIX, LANGUAGE's list (colon separated) comes first and
    // its first entry we have texts for wins. Chinese for zh*, English for en* and for everything
    // else, since English is what a reader of another language most likely reads.
    static Language fromEnvironment(const QProcessEnvironment& environment);

    static Language resolve(Choice choice, const QProcessEnvironment& environment);

    // Installs the translation of `language` into `app` (nothing for Chinese, the sources' own
    // texts) and for English makes US English the default locale, so numbers and dates follow it.
    // False when the English translation is missing from the resources.
    static bool install(QCoreApplication& app, Language language);

    // "zh" or "en".
    static QString code(Language language);
};

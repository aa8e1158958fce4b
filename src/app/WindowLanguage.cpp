#include "app/WindowLanguage.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include "widgets/ImageNamed.h"

namespace {

// What one locale or LANGUAGE entry ("zh_CN.UTF-8", "en", "fr_FR@euro") says, when it names a
// language we have texts for.
std::optional<WindowLanguage::Language> languageOf(const QString& entry) {
    const QString name = entry.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0).toLower();
    const QString language = name.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    if (language == QLatin1String("zh")) return WindowLanguage::Language::Chinese;
    if (language == QLatin1String("en")) return WindowLanguage::Language::English;
    return std::nullopt;
}

}  // namespace

std::optional<WindowLanguage::Choice> WindowLanguage::parseChoice(const QString& text) {
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("system")) return Choice::System;
    if (value == QLatin1String("zh")) return Choice::Chinese;
    if (value == QLatin1String("en")) return Choice::English;
    return std::nullopt;
}

WindowLanguage::Language WindowLanguage::fromEnvironment(const QProcessEnvironment& environment) {
    QString locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment.value(QLatin1String(name));
        if (!locale.isEmpty()) break;
    }
    const QString plain = locale.section(QLatin1Char('.'), 0, 0);
    const bool neutral = plain.isEmpty() || plain == QLatin1String("C") || plain == QLatin1String("POSIX");
    // gettext ignores LANGUAGE under the C locale: a program started with LANG=C speaks the sources'
    // neutral language, which for us is English.
    if (!neutral) {
        const QStringList entries =
            environment.value(QStringLiteral("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString& entry : entries)
            if (const auto language = languageOf(entry)) return *language;
    }
    return languageOf(locale).value_or(Language::English);
}

WindowLanguage::Language WindowLanguage::resolve(Choice choice, const QProcessEnvironment& environment) {
    switch (choice) {
        case Choice::Chinese:
            return Language::Chinese;
        case Choice::English:
            return Language::English;
        case Choice::System:
            break;
    }
    return fromEnvironment(environment);
}

bool WindowLanguage::install(QCoreApplication& app, Language language) {
    // The Chinese texts are the sources' own, and the locale stays the process's, as it always was.
    if (language == Language::Chinese) return true;
    ImageNamed::setLanguage(code(language));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Owned by the application: it translates until the very end.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/i18n/orvix-parcelo_en.qm"))) {
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    return true;
}

QString WindowLanguage::code(Language language) {
    return language == Language::Chinese ? QStringLiteral("zh") : QStringLiteral("en");
}

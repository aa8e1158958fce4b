// Which language the window speaks (the desktop's locale as gettext reads it, --language and
// config.ini), and what the English translation holds: every text translated, with the same
// placeholders as its Chinese source, plurals in both forms, times and documents in English.
#include "app/WindowLanguage.h"
#include "service/MyHelper.h"
#include "widgets/ImageNamed.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

using Language = WindowLanguage::Language;

// One row of the table: the name becomes the test's suffix, so it may hold only letters, digits
// and underscores; the variables form the whole environment, and the expected value is the
// language that environment should give.
struct LocaleCase {
    const char* name;
    QList<QPair<QString, QString>> variables;
    Language expected;
};

// Starts from an empty environment, so the runner's own LANG or LC_* never leaks into a case; a
// name given twice keeps its last value.
QProcessEnvironment environmentOf(const QList<QPair<QString, QString>>& variables) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables) environment.insert(name, value);
    return environment;
}

class DesktopLanguageTest : public ::testing::TestWithParam<LocaleCase> {};

// Each row goes through fromEnvironment alone, so a failure points at the locale rules and not at
// the option or config.ini.
TEST_P(DesktopLanguageTest, FollowsTheLocaleAsGettextDoes) {
    EXPECT_EQ(WindowLanguage::fromEnvironment(environmentOf(GetParam().variables)), GetParam().expected);
}

// The rows follow gettext's order. LC_ALL beats LC_MESSAGES, which beats LANG. A LANGUAGE list is
// read left to right, and its first Chinese or English entry decides: in
// LanguageListSkipsWhatWeLack, fr and de are passed over and zh_TW wins before en. A list naming
// neither language leaves the locale to decide. The C, POSIX and C.UTF-8 locales disable LANGUAGE
// entirely. Any zh_ territory or charset counts as Chinese, and anything else, or no variable at
// all, gives English.
INSTANTIATE_TEST_SUITE_P(
    Locales, DesktopLanguageTest,
    ::testing::Values(
        LocaleCase{"ChineseLang", {{"LANG", "zh_CN.UTF-8"}}, Language::Chinese},
        LocaleCase{"TaiwanLang", {{"LANG", "zh_TW.UTF-8"}}, Language::Chinese},
        LocaleCase{"HongKongBig5", {{"LANG", "zh_HK.BIG5-HKSCS"}}, Language::Chinese},
        LocaleCase{"EnglishLang", {{"LANG", "en_US.UTF-8"}}, Language::English},
        LocaleCase{"GermanLang", {{"LANG", "de_DE.UTF-8"}}, Language::English},
        LocaleCase{"Nothing", {}, Language::English},
        LocaleCase{"LcAllWins", {{"LC_ALL", "zh_CN.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "en_US.UTF-8"}}, Language::Chinese},
        LocaleCase{"LcMessagesBeforeLang", {{"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, Language::English},
        LocaleCase{"LanguageListFirst", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN:en"}}, Language::Chinese},
        LocaleCase{"LanguageListOverChineseLocale", {{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en_GB:zh_CN"}}, Language::English},
        LocaleCase{"LanguageListSkipsWhatWeLack", {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:de:zh_TW:en"}}, Language::Chinese},
        LocaleCase{"LanguageListOfOthersOnly", {{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "fr:de"}}, Language::Chinese},
        LocaleCase{"CLocaleIgnoresLanguage", {{"LANG", "C"}, {"LANGUAGE", "zh_CN"}}, Language::English},
        LocaleCase{"PosixIgnoresLanguage", {{"LC_ALL", "POSIX"}, {"LANGUAGE", "zh"}}, Language::English},
        LocaleCase{"CUtf8IgnoresLanguage", {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "zh_CN"}}, Language::English}),
    [](const auto& info) { return info.param.name; });

// Only system, zh and en are accepted, with surrounding spaces and letter case ignored (" EN "
// parses). Region forms, full names and lists give an empty optional rather than a default.
TEST(WindowLanguageChoice, OptionAndConfigurationValues) {
    EXPECT_EQ(WindowLanguage::parseChoice(QStringLiteral("system")), WindowLanguage::Choice::System);
    EXPECT_EQ(WindowLanguage::parseChoice(QStringLiteral("zh")), WindowLanguage::Choice::Chinese);
    EXPECT_EQ(WindowLanguage::parseChoice(QStringLiteral(" EN ")), WindowLanguage::Choice::English);
    for (const char* wrong : {"", "fr", "zh_CN", "english", "system,en"})
        EXPECT_FALSE(WindowLanguage::parseChoice(QString::fromLatin1(wrong)).has_value()) << wrong;

    // An explicit Chinese or English choice ignores the environment; only System consults it.
    const QProcessEnvironment chinese = environmentOf({{"LANG", "zh_CN.UTF-8"}});
    EXPECT_EQ(WindowLanguage::resolve(WindowLanguage::Choice::English, chinese), Language::English);
    EXPECT_EQ(WindowLanguage::resolve(WindowLanguage::Choice::System, chinese), Language::Chinese);
    EXPECT_EQ(WindowLanguage::resolve(WindowLanguage::Choice::Chinese, environmentOf({{"LANG", "en_US.UTF-8"}})), Language::Chinese);
}

// The placeholders of a text, in order: %1, %2, %n.
QStringList placeholders(const QString& text) {
    QStringList found;
    // The pattern takes one character after %, so %10 would read as %1 followed by a 0.
    static const QRegularExpression placeholder(QStringLiteral("%(\\d|n)"));
    for (auto it = placeholder.globalMatch(text); it.hasNext();) found << it.next().captured();
    // Sorting lets a translation reorder %1 and %2, while repeats are kept, so the count of each
    // placeholder must still match its source.
    found.sort();
    return found;
}

TEST(EnglishTranslation, EveryTextIsTranslatedWithItsPlaceholders) {
    // If PARCELO_SOURCE_DIR is unset, the path starts at /resources and the open fails, printing
    // the name it tried.
    QFile file(qEnvironmentVariable("PARCELO_SOURCE_DIR") + QStringLiteral("/resources/translations/orvix-parcelo_en.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    QXmlStreamReader xml(&file);
    // These hold the state of the current <message>. They are reset when one starts and checked
    // when it ends.
    QString context, source;
    QStringList forms;
    bool numerus = false, unfinished = false;
    int messages = 0;
    // Any Han ideograph left in a form counts as untranslated Chinese.
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            // A <name> comes before its context's messages, so it labels every failure until the
            // next one.
            if (name == QLatin1String("name")) context = xml.readElementText();
            else if (name == QLatin1String("message")) {
                // In a plural message the forms sit in <numerusform> children of <translation>,
                // not in its text.
                numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
                forms.clear();
                source.clear();
                unfinished = false;
            } else if (name == QLatin1String("source")) source = xml.readElementText();
            else if (name == QLatin1String("translation")) {
                // A translation with any type attribute at all is counted as not finished.
                unfinished = !xml.attributes().value(QLatin1String("type")).isEmpty();
                // readElementText is skipped for plurals so the reader steps into the
                // <numerusform> children instead of having to read past them.
                if (!numerus) forms << xml.readElementText();
            } else if (name == QLatin1String("numerusform")) forms << xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            ++messages;
            const std::string what = (context + QStringLiteral(": ") + source).toStdString();
            EXPECT_FALSE(unfinished) << what;
            // English has one form for a count of 1 and one for every other count, so a plural
            // needs exactly 2 forms and a plain text exactly 1.
            EXPECT_EQ(forms.size(), numerus ? 2 : 1) << what;
            for (const QString& form : forms) {
                EXPECT_FALSE(form.trimmed().isEmpty()) << what;
                EXPECT_FALSE(form.contains(han)) << what << " -> " << form.toStdString();
                EXPECT_EQ(placeholders(form), placeholders(source)) << what << " -> " << form.toStdString();
            }
        }
    }
    // A malformed file ends the loop early through atEnd, so only hasError reveals it.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // The floor makes a file that is truncated or read wrongly, and so yields few messages, fail
    // even when every message it did read passes.
    EXPECT_GT(messages, 200);
}

// Last in this program: from here on the process speaks English.
TEST(EnglishTranslation, InstalledItSpeaksEnglishWithPluralsTimesAndDocuments) {
    // With no translator installed, translate returns the Chinese source with %n filled in, and
    // localized returns the path unchanged. This shows the English below comes from install.
    EXPECT_EQ(QCoreApplication::translate("MessageListViewController", "%n条新消息", nullptr, 3), QStringLiteral("3条新消息"));
    EXPECT_EQ(ImageNamed::localized(QStringLiteral(":/appInfo.htm")), QStringLiteral(":/appInfo.htm"));

    // install returns false when it cannot load the translation, and the test stops there.
    ASSERT_TRUE(WindowLanguage::install(*QCoreApplication::instance(), Language::English));
    // A count of 1 selects the first form and 3 the second.
    EXPECT_EQ(QCoreApplication::translate("MessageListViewController", "%n条新消息", nullptr, 1), QStringLiteral("1 new message"));
    EXPECT_EQ(QCoreApplication::translate("MessageListViewController", "%n条新消息", nullptr, 3), QStringLiteral("3 new messages"));
    // translate fills %n from the count, and %1 is left for arg.
    EXPECT_EQ(QCoreApplication::translate("TrayIcon", "%1 - %n条新消息", nullptr, 2).arg(QStringLiteral("OrvixParcelo")),
              QStringLiteral("OrvixParcelo - 2 new messages"));
    // A fixed now keeps the result off the clock. The 14th at 22:05 is only 13 h 55 min before
    // noon on the 15th, yet it reads Yesterday, because the day is judged by the date, not by 24
    // hours.
    const QDateTime now(QDate(2026, 3, 15), QTime(12, 0));
    EXPECT_EQ(MyHelper::shareHelper()->getReadableTime(QDateTime(QDate(2026, 3, 15), QTime(6, 29)), now), QStringLiteral("Today 06:29"));
    EXPECT_EQ(MyHelper::shareHelper()->getReadableTime(QDateTime(QDate(2026, 3, 14), QTime(22, 5)), now), QStringLiteral("Yesterday 22:05"));
    EXPECT_EQ(QCoreApplication::translate("ErrorCode", "个性快递号每天只能修改一次!"), QStringLiteral("The number can change once a day!"));

    // The agreement and the guide's pictures in English.
    EXPECT_EQ(ImageNamed::localized(QStringLiteral(":/appInfo.htm")), QStringLiteral(":/appInfo.en.htm"));
    // Opening through the localized path proves the English resource really exists, not just its
    // name.
    QFile agreement(ImageNamed::localized(QStringLiteral(":/appInfo.htm")));
    ASSERT_TRUE(agreement.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(agreement.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("User agreement")));
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\p{Han}"))));
    // Each guide page and the empty-list picture must have an .en.svg variant beside the Chinese
    // one.
    for (const char* page : {"start01", "start02", "start03", "empty_list"}) {
        const QString localized = ImageNamed::localized(QStringLiteral(":/images/%1.svg").arg(QLatin1String(page)));
        EXPECT_EQ(localized, QStringLiteral(":/images/%1.en.svg").arg(QLatin1String(page)));
        QFile svg(localized);
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << page;
        // Words on the art are English; the Chinese is left only in the drawing's comments.
        const QString drawn = QString::fromUtf8(svg.readAll()).remove(QRegularExpression(QStringLiteral("<!--.*?-->"),
                                                                                          QRegularExpression::DotMatchesEverythingOption));
        // The lazy pattern, with dots matching newlines, removes each comment by itself, even one
        // spread over several lines, and leaves the drawn text between them.
        EXPECT_FALSE(drawn.contains(QRegularExpression(QStringLiteral("\\p{Han}")))) << page;
    }
}

}  // namespace

/*
 * Tests for the two colour sets of Theme. A table of pointers to Palette members lets every test
 * walk all colours of the light and dark sets by name: each colour must be valid, and must come
 * back unchanged through a style sheet written with Theme::css. Text colours are paired with the
 * grounds they are drawn on and measured against the WCAG 2 AA ratio of 4.5:1: every dark pair
 * must pass, and the light set may miss only on a fixed list. The last test switches schemes and
 * expects Theme::palette() to read the new set and the registered followers to run on each real
 * change.
 */
#include "widgets/Theme.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <cmath>
#include <set>
#include <string>

namespace {

using Entry = std::pair<const char*, QColor Theme::Palette::*>;

// Every colour of a set; a new entry belongs here too, so the checks below cover it.
const std::vector<Entry>& entries() {
    using P = Theme::Palette;
    // Built once on first call and shared by every test; the name is used only in failure
    // messages.
    static const std::vector<Entry> all = {
        {"screen", &P::screen},
        {"groupedGround", &P::groupedGround},
        {"plainGround", &P::plainGround},
        {"registerGround", &P::registerGround},
        {"surface", &P::surface},
        {"raisedSurface", &P::raisedSurface},
        {"cardPanel", &P::cardPanel},
        {"thumbGround", &P::thumbGround},
        {"media", &P::media},
        {"windowFrame", &P::windowFrame},
        {"darkSurface", &P::darkSurface},
        {"darkControl", &P::darkControl},
        {"darkControlPressed", &P::darkControlPressed},
        {"statusStrip", &P::statusStrip},
        {"statusStripDark", &P::statusStripDark},
        {"text", &P::text},
        {"textLabel", &P::textLabel},
        {"textSecondary", &P::textSecondary},
        {"textTertiary", &P::textTertiary},
        {"textDisabled", &P::textDisabled},
        {"textOnDark", &P::textOnDark},
        {"textOnDarkMuted", &P::textOnDarkMuted},
        {"textOnStripDark", &P::textOnStripDark},
        {"textOnStrip", &P::textOnStrip},
        {"cardTitle", &P::cardTitle},
        {"cardDetail", &P::cardDetail},
        {"cardText", &P::cardText},
        {"cardNote", &P::cardNote},
        {"refreshText", &P::refreshText},
        {"refreshGround", &P::refreshGround},
        {"separator", &P::separator},
        {"fieldBorder", &P::fieldBorder},
        {"rowSeparator", &P::rowSeparator},
        {"cardRule", &P::cardRule},
        {"cardRuleHighlight", &P::cardRuleHighlight},
        {"chevron", &P::chevron},
        {"focusRing", &P::focusRing},
        {"focusRingInner", &P::focusRingInner},
        {"tint", &P::tint},
        {"buttonPressed", &P::buttonPressed},
        {"sheetButtonPressed", &P::sheetButtonPressed},
        {"imageButtonPressed", &P::imageButtonPressed},
        {"rowPressed", &P::rowPressed},
        {"controlPressed", &P::controlPressed},
        {"switchOn", &P::switchOn},
        {"switchKnobShadow", &P::switchKnobShadow},
        {"scrollHandle", &P::scrollHandle},
        {"accent", &P::accent},
        {"accentText", &P::accentText},
        {"accentPressed", &P::accentPressed},
        {"accentTint", &P::accentTint},
        {"accentTintPressed", &P::accentTintPressed},
        {"banner", &P::banner},
        {"progressTrack", &P::progressTrack},
        {"error", &P::error},
        {"destructive", &P::destructive},
        {"destructivePressed", &P::destructivePressed},
        {"badge", &P::badge},
        {"trayBadge", &P::trayBadge},
        {"barTop", &P::barTop},
        {"barBottom", &P::barBottom},
        {"darkBarTop", &P::darkBarTop},
        {"darkBarBottom", &P::darkBarBottom},
        {"barTranslucent", &P::barTranslucent},
        {"barShadow", &P::barShadow},
        {"barButtonBorder", &P::barButtonBorder},
        {"barButtonFill", &P::barButtonFill},
        {"barButtonPressed", &P::barButtonPressed},
        {"dim", &P::dim},
        {"hud", &P::hud},
        {"popTip", &P::popTip},
        {"mediaBar", &P::mediaBar},
        {"mediaButton", &P::mediaButton},
        {"mediaButtonBorder", &P::mediaButtonBorder},
        {"mediaButtonPressed", &P::mediaButtonPressed},
        {"cameraButton", &P::cameraButton},
        {"guideButton", &P::guideButton},
        {"guideButtonPressed", &P::guideButtonPressed},
        {"guideIndicator", &P::guideIndicator},
        {"guideDotOff", &P::guideDotOff},
    };
    return all;
}

// What Qt paints when a style sheet names the colour.
QColor throughStyleSheet(const QColor& colour) {
    // Widgets need a QApplication, so this helper runs only inside the test binary's application.
    QLabel label;
    label.setStyleSheet(QStringLiteral("QLabel{color:%1}").arg(Theme::css(colour)));
    // Polishing applies the style sheet to the label's palette without showing the widget, so the
    // colour can be read back at once.
    label.ensurePolished();
    // The test reads the WindowText role, which a label's style sheet colour sets.
    return label.palette().color(QPalette::WindowText);
}

}  // namespace

// This holds only while Palette has nothing but QColor members. For example, a new member with no
// table entry makes the palette one QColor larger than the table's count.
TEST(Theme, TheTableListsEveryColourOfASet) {
    // A colour left out of the table above would escape the checks below.
    EXPECT_EQ(entries().size() * sizeof(QColor), sizeof(Theme::Palette));
}

TEST(Theme, TheLightSetGivesEveryEntryAColour) {
    // A default-constructed QColor is invalid, so an entry a set never assigns fails here under
    // its own name.
    for (const auto& [name, member] : entries()) EXPECT_TRUE((Theme::light().*member).isValid()) << name;
}

TEST(Theme, TheDarkSetGivesEveryEntryAColour) {
    for (const auto& [name, member] : entries()) EXPECT_TRUE((Theme::dark().*member).isValid()) << name;
}

// It compares rgba(), so alpha must survive the round trip as well as red, green and blue.
TEST(Theme, AStyleSheetPaintsExactlyThePaletteColour) {
    for (const Theme::Palette* set : {&Theme::light(), &Theme::dark()}) {
        for (const auto& [name, member] : entries()) {
            const QColor colour = set->*member;
            EXPECT_EQ(throughStyleSheet(colour).rgba(), colour.rgba())
                << name << " written as " << qPrintable(Theme::css(colour));
        }
    }
}

TEST(Theme, AStyleSheetKeepsEveryAlpha) {
    // Style sheets read a whole-number alpha of 0 or 1 as a fraction of one; the writer must not let
    // a nearly clear colour turn opaque.
    for (int alpha : {0, 1, 2, 89, 127, 128, 254, 255}) {
        // The same blue at each alpha, so only the alpha's written form changes between cases.
        const QColor colour(0x1e, 0x88, 0xe5, alpha);
        EXPECT_EQ(throughStyleSheet(colour).rgba(), colour.rgba())
            << "alpha " << alpha << " written as " << qPrintable(Theme::css(colour));
    }
}

namespace {

// A translucent colour as it shows over an opaque one.
QColor over(const QColor& top, const QColor& below) {
    // This is ordinary source-over blending. For example, white at alpha 0.5 over black gives 0.5
    // on each channel. fromRgbF makes the result opaque.
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a),
                            top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

// This is WCAG relative luminance: each sRGB channel is made linear, then weighted, so white gives
// 1 and black gives 0. Alpha is ignored, so a translucent colour must be blended with over()
// first.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// WCAG 2's contrast ratio, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    // The lighter colour always goes on top, so argument order does not matter. Black on white
    // gives (1 + 0.05) / (0 + 0.05) = 21.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

using Member = QColor Theme::Palette::*;
// A ground with no under colour is measured as its own RGB. Its alpha then plays no part.
struct Ground {
    Member colour;
    Member under = nullptr;  // what a translucent ground lies over
};
// The name must match the keptShort strings in the light-set test exactly.
struct TextOnGround {
    const char* name;
    Member text;
    Ground ground;
};

// Every text colour on each ground the screens draw it on. (A disabled field's text is left out, as
// WCAG leaves it: it is meant to read as switched off.)
const std::vector<TextOnGround>& textPairs() {
    using P = Theme::Palette;
    // The hud, popTip, banner and mediaBar grounds are given groupedGround beneath them, so they
    // are measured as they look over it.
    static const std::vector<TextOnGround> all = {
        {"text on surface", &P::text, {&P::surface}},
        {"text on groupedGround", &P::text, {&P::groupedGround}},
        {"text on screen", &P::text, {&P::screen}},
        {"textLabel on groupedGround", &P::textLabel, {&P::groupedGround}},
        {"textSecondary on groupedGround", &P::textSecondary, {&P::groupedGround}},
        {"textSecondary on plainGround", &P::textSecondary, {&P::plainGround}},
        {"textTertiary on groupedGround", &P::textTertiary, {&P::groupedGround}},
        {"textTertiary on surface", &P::textTertiary, {&P::surface}},
        {"textTertiary on raisedSurface", &P::textTertiary, {&P::raisedSurface}},
        {"textTertiary on darkSurface", &P::textTertiary, {&P::darkSurface}},
        {"textOnDark on barTop", &P::textOnDark, {&P::barTop}},
        {"textOnDark on barBottom", &P::textOnDark, {&P::barBottom}},
        {"textOnDark on darkBarBottom", &P::textOnDark, {&P::darkBarBottom}},
        {"textOnDark on media", &P::textOnDark, {&P::media}},
        {"textOnDark on accent", &P::textOnDark, {&P::accent}},
        {"textOnDark on destructive", &P::textOnDark, {&P::destructive}},
        {"textOnDark on hud", &P::textOnDark, {&P::hud, &P::groupedGround}},
        {"textOnDark on popTip", &P::textOnDark, {&P::popTip, &P::groupedGround}},
        {"textOnDark on banner", &P::textOnDark, {&P::banner, &P::groupedGround}},
        {"textOnDark on mediaBar", &P::textOnDark, {&P::mediaBar, &P::groupedGround}},
        {"textOnDark on darkSurface", &P::textOnDark, {&P::darkSurface}},
        {"textOnDarkMuted on darkSurface", &P::textOnDarkMuted, {&P::darkSurface}},
        {"textOnStrip on statusStrip", &P::textOnStrip, {&P::statusStrip}},
        {"textOnStripDark on statusStripDark", &P::textOnStripDark, {&P::statusStripDark}},
        {"cardTitle on surface", &P::cardTitle, {&P::surface}},
        {"cardText on surface", &P::cardText, {&P::surface}},
        {"cardDetail on surface", &P::cardDetail, {&P::surface}},
        {"cardDetail on registerGround", &P::cardDetail, {&P::registerGround}},
        {"cardNote on cardPanel", &P::cardNote, {&P::cardPanel}},
        {"cardNote on registerGround", &P::cardNote, {&P::registerGround}},
        {"error on surface", &P::error, {&P::surface}},
        {"error on cardPanel", &P::error, {&P::cardPanel}},
        {"error on registerGround", &P::error, {&P::registerGround}},
        {"refreshText on refreshGround", &P::refreshText, {&P::refreshGround}},
        {"tint on raisedSurface", &P::tint, {&P::raisedSurface}},
        {"tint on surface", &P::tint, {&P::surface}},
        {"accentText on surface", &P::accentText, {&P::surface}},
        {"accentText on cardPanel", &P::accentText, {&P::cardPanel}},
        {"accentText on accentTint", &P::accentText, {&P::accentTint}},
    };
    return all;
}

// The ground is first blended over its under colour when it has one. The text is then blended over
// that result, and the blended text is measured against the blended ground, so translucent text
// and grounds are judged as they appear.
double ratio(const Theme::Palette& set, const TextOnGround& pair) {
    QColor ground = set.*pair.ground.colour;
    if (pair.ground.under) ground = over(ground, set.*pair.ground.under);
    return contrast(over(set.*pair.text, ground), ground);
}

}  // namespace

// These checks test the contrast function itself, so the pair tests below rest on a formula that
// is known to be right.
TEST(Theme, ContrastRatioMatchesKnownValues) {
    // The largest possible ratio.
    EXPECT_NEAR(contrast(Qt::black, Qt::white), 21.0, 1e-9);
    // Identical colours give the smallest ratio.
    EXPECT_NEAR(contrast(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(contrast(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);  // the lightest grey that passes
    EXPECT_NEAR(contrast(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
}

// Every dark pair must pass. No exceptions are allowed.
TEST(Theme, EveryDarkTextReadsAtAAContrast) {
    for (const TextOnGround& pair : textPairs()) {
        const double r = ratio(Theme::dark(), pair);
        EXPECT_GE(r, 4.5) << pair.name << ": " << r << ":1";
    }
}

TEST(Theme, TheLightSetFallsShortOnlyWhereItsLookIsKept) {
    // The light look is kept exactly as it is; these of its pairs are below 4.5:1 and stay so. Any other
    // pair must reach it, and a pair listed here that starts passing must leave the list.
    const std::set<std::string> keptShort = {
        "textTertiary on groupedGround",
        "textTertiary on surface",
        "textTertiary on raisedSurface",
        "textOnDark on barTop",
        "textOnDark on accent",
        "textOnDark on destructive",
        "cardDetail on surface",
        "cardDetail on registerGround",
        "error on surface",
        "error on cardPanel",
        "error on registerGround",
        "refreshText on refreshGround",
        "tint on raisedSurface",
        "tint on surface",
        "accentText on surface",
        "accentText on cardPanel",
        "accentText on accentTint",
        "textOnDark on banner",
    };
    // The check works both ways: a pair on the list must stay below 4.5, and any pair not on it
    // must reach 4.5.
    for (const TextOnGround& pair : textPairs()) {
        const double r = ratio(Theme::light(), pair);
        if (keptShort.count(pair.name))
            EXPECT_LT(r, 4.5) << pair.name << " now passes: take it off the list";
        else
            EXPECT_GE(r, 4.5) << pair.name << ": " << r << ":1";
    }
}

TEST(Theme, ASwitchHandsOutTheOtherSetAndRunsTheFollowers) {
    // The reference is taken before any switch. The later checks show the same reference reads
    // whichever set is current.
    const Theme::Palette& inUse = Theme::palette();
    // The test needs Light at the start, and it restores Light at the end.
    ASSERT_EQ(Theme::scheme(), Theme::Scheme::Light);
    QLabel label;
    int runs = 0;
    // Registering runs the callback once at once, which is why runs is 1 before any switch.
    Theme::follow(&label, [&] {
        ++runs;
        label.setStyleSheet(QStringLiteral("QLabel{color:%1}").arg(Theme::css(Theme::palette().text)));
    });
    // A follower whose object is deleted before the switch: it ran once when registered and must
    // not run again.
    auto* gone = new QObject;
    int goneRuns = 0;
    Theme::follow(gone, [&] { ++goneRuns; });
    delete gone;
    EXPECT_EQ(runs, 1);

    Theme::setScheme(Theme::Scheme::Dark);
    EXPECT_EQ(inUse.surface, Theme::dark().surface);  // the same reference now reads the dark set
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(goneRuns, 1);
    // This re-reads the style sheet the callback set during the switch.
    label.ensurePolished();
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Theme::dark().text);
    // Setting the scheme already in use must not run the followers again.
    Theme::setScheme(Theme::Scheme::Dark);
    EXPECT_EQ(runs, 2);  // no switch, no work

    // Switching back also leaves Light in place for whatever runs next.
    Theme::setScheme(Theme::Scheme::Light);
    EXPECT_EQ(inUse.surface, Theme::light().surface);
    EXPECT_EQ(runs, 3);
}

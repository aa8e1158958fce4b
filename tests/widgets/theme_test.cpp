#include "widgets/Theme.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {

using Entry = std::pair<const char*, QColor Theme::Palette::*>;

// Every colour of a set; a new entry belongs here too, so the checks below cover it.
const std::vector<Entry>& entries() {
    using P = Theme::Palette;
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
    QLabel label;
    label.setStyleSheet(QStringLiteral("QLabel{color:%1}").arg(Theme::css(colour)));
    label.ensurePolished();
    return label.palette().color(QPalette::WindowText);
}

}  // namespace

TEST(Theme, TheTableListsEveryColourOfASet) {
    // A colour left out of the table above would escape the checks below.
    EXPECT_EQ(entries().size() * sizeof(QColor), sizeof(Theme::Palette));
}

TEST(Theme, TheLightSetGivesEveryEntryAColour) {
    for (const auto& [name, member] : entries()) EXPECT_TRUE((Theme::light().*member).isValid()) << name;
}

TEST(Theme, AStyleSheetPaintsExactlyThePaletteColour) {
    for (const auto& [name, member] : entries()) {
        const QColor colour = Theme::light().*member;
        EXPECT_EQ(throughStyleSheet(colour).rgba(), colour.rgba())
            << name << " written as " << qPrintable(Theme::css(colour));
    }
}

TEST(Theme, AStyleSheetKeepsEveryAlpha) {
    // Style sheets read a whole-number alpha of 0 or 1 as a fraction of one; the writer must not let
    // a nearly clear colour turn opaque.
    for (int alpha : {0, 1, 2, 89, 127, 128, 254, 255}) {
        const QColor colour(0x1e, 0x88, 0xe5, alpha);
        EXPECT_EQ(throughStyleSheet(colour).rgba(), colour.rgba())
            << "alpha " << alpha << " written as " << qPrintable(Theme::css(colour));
    }
}

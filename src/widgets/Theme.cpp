#include "widgets/Theme.h"

namespace Theme {

namespace {
Palette makeLight() {
    Palette p;
    p.screen = QColor(0xf2, 0xf2, 0xf2);
    p.groupedGround = QColor(0xec, 0xef, 0xf2);
    p.plainGround = QColor(0xf4, 0xf5, 0xf7);
    p.registerGround = QColor(0xf4, 0xf6, 0xf8);
    p.surface = QColor(Qt::white);
    p.raisedSurface = QColor(0xfa, 0xfa, 0xfa);
    p.cardPanel = QColor(0xf5, 0xf7, 0xf9);
    p.thumbGround = QColor(0xee, 0xf1, 0xf4);
    p.media = QColor(Qt::black);
    p.windowFrame = QColor(Qt::black);
    p.darkSurface = QColor(0x1c, 0x1c, 0x1e);
    p.darkControl = QColor(0x3a, 0x3a, 0x3c);
    p.darkControlPressed = QColor(0x48, 0x48, 0x4a);
    p.statusStrip = QColor(0xf7, 0xf7, 0xf7);
    p.statusStripDark = QColor(0, 0, 0);

    p.text = QColor(0x22, 0x22, 0x22);
    p.textLabel = QColor(0x33, 0x33, 0x33);
    p.textSecondary = QColor(0x66, 0x66, 0x66);
    p.textTertiary = QColor(0x8e, 0x8e, 0x93);
    p.textDisabled = QColor(0x99, 0x99, 0x99);
    p.textOnDark = QColor(Qt::white);
    p.textOnDarkMuted = QColor(0xae, 0xae, 0xb2);
    p.textOnStripDark = QColor(Qt::white);
    p.textOnStrip = QColor(Qt::black);
    p.cardTitle = QColor(0x2b, 0x31, 0x38);
    p.cardDetail = QColor(0x8a, 0x90, 0x99);
    p.cardText = QColor(0x40, 0x48, 0x50);
    p.cardNote = QColor(0x5f, 0x66, 0x70);
    p.refreshText = QColor(87, 108, 137);
    p.refreshGround = QColor(226, 231, 237);

    p.separator = QColor(0xd6, 0xd6, 0xd9);
    p.fieldBorder = QColor(0xd6, 0xd9, 0xde);
    p.rowSeparator = QColor(0xe0, 0xe0, 0xe4);
    p.cardRule = QColor(0xe3, 0xe6, 0xea);
    p.cardRuleHighlight = QColor(Qt::white);
    p.chevron = QColor(0xc7, 0xc7, 0xcc);
    p.focusRing = QColor(0x00, 0x7a, 0xff, 120);
    p.focusRingInner = QColor(0xff, 0xff, 0xff, 200);

    p.tint = QColor(0x00, 0x7a, 0xff);
    p.buttonPressed = QColor(0, 0, 0, 30);
    p.sheetButtonPressed = QColor(0, 0, 0, 25);
    p.imageButtonPressed = QColor(0, 0, 0, 60);
    p.rowPressed = QColor(0xd9, 0xd9, 0xd9);
    p.controlPressed = QColor(0xe5, 0xe5, 0xea);
    p.switchOn = QColor(0x4c, 0xd9, 0x64);
    p.switchKnobShadow = QColor(0, 0, 0, 40);
    p.scrollHandle = QColor(0, 0, 0, 90);
    p.accent = QColor(0x1e, 0x88, 0xe5);
    p.accentPressed = QColor(0x15, 0x65, 0xc0);
    p.accentTint = QColor(0xe3, 0xf0, 0xfc);
    p.accentTintPressed = QColor(0xc8, 0xe1, 0xf8);
    p.banner = QColor(0x1e, 0x88, 0xe5, 234);
    p.progressTrack = QColor(0xe6, 0xe9, 0xed);
    p.error = QColor(0xd8, 0x43, 0x43);
    p.destructive = QColor(0xff, 0x3b, 0x30);
    p.destructivePressed = QColor(0xc0, 0x20, 0x18);
    p.badge = QColor(0xe5, 0x39, 0x35);
    p.trayBadge = QColor(0xff, 0x3b, 0x30);

    p.barTop = QColor(0x3a, 0x8e, 0xe6);
    p.barBottom = QColor(0x1f, 0x6f, 0xd0);
    p.darkBarTop = QColor(60, 60, 60);
    p.darkBarBottom = QColor(20, 20, 20);
    p.barTranslucent = QColor(0, 0, 0, 150);
    p.barShadow = QColor::fromRgbF(0.55, 0.55, 0.55, 0.5);
    p.barButtonBorder = QColor(255, 255, 255, 110);
    p.barButtonFill = QColor(255, 255, 255, 40);
    p.barButtonPressed = QColor(0, 0, 0, 70);

    p.dim = QColor(0, 0, 0, 102);
    p.hud = QColor(0, 0, 0, 204);
    p.popTip = QColor::fromRgbF(0.18, 0.18, 0.18, 0.92);
    p.mediaBar = QColor(0, 0, 0, 153);
    p.mediaButton = QColor(255, 255, 255, 45);
    p.mediaButtonBorder = QColor(255, 255, 255, 127);
    p.mediaButtonPressed = QColor(255, 255, 255, 89);
    p.cameraButton = QColor(255, 255, 255, 38);
    p.guideButton = QColor(0, 0, 0, 89);
    p.guideButtonPressed = QColor(0, 0, 0, 140);
    p.guideIndicator = QColor(0, 0, 0, 63);
    p.guideDotOff = QColor(255, 255, 255, 114);
    return p;
}
}  // namespace

const Palette& light() {
    static const Palette set = makeLight();
    return set;
}

const Palette& palette() {
    return light();
}

QString css(const QColor& colour) {
    if (colour.alpha() == 255) return colour.name();
    // An alpha of 1 would read as "fully opaque"; as a fraction it reads back as 1 (Qt rounds down).
    const QString alpha = colour.alpha() == 1 ? QStringLiteral("0.005") : QString::number(colour.alpha());
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(alpha);
}

}  // namespace Theme

/*
 * Holds the light and dark colour sets and the set in use, and keeps widgets in step with it.
 * Widgets register through follow, paint or styleSheet: each registration runs its apply at once
 * and is stored with a guarded context object. setScheme copies the chosen set into the palette in
 * use and calls refresh. refresh drops followers whose context is gone, reruns the rest so they
 * read the new colours through palette(), then repaints every widget. css turns a colour into the
 * text a Qt style sheet takes.
 */
#include "widgets/Theme.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace Theme {

namespace {
// Fills every field of the palette; makeDark starts from this result, so a field set only here is
// shared by both schemes.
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
    // Same colour as accent in the light set; the dark set assigns accentText its own value.
    p.accentText = p.accent;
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

// Not the light set turned over: grounds step up in lightness from the list's ground to cards to
// raised panels, as light ones step down, and every text keeps at least 4.5:1 against the grounds it is
// drawn on (theme_test measures each pair). The accent is split in two here, a deeper blue for grounds
// under white titles and a lighter one as ink, since no single blue reads both ways on a dark card.
// What already sits on black (the viewers, the player, pictures' bars, the guide) keeps its colours.
Palette makeDark() {
    // Fields not reassigned below, such as media, windowFrame, badge and the media and guide
    // buttons, keep their light values.
    Palette p = makeLight();
    p.screen = QColor(0x15, 0x16, 0x18);
    p.groupedGround = QColor(0x10, 0x11, 0x13);
    p.plainGround = QColor(0x16, 0x17, 0x1a);
    p.registerGround = QColor(0x13, 0x15, 0x18);
    p.surface = QColor(0x1e, 0x20, 0x23);
    p.raisedSurface = QColor(0x2a, 0x2c, 0x30);
    p.cardPanel = QColor(0x25, 0x28, 0x2c);
    p.thumbGround = QColor(0x2c, 0x30, 0x35);
    p.statusStrip = QColor(0x1a, 0x1b, 0x1e);

    p.text = QColor(0xea, 0xea, 0xec);
    p.textLabel = QColor(0xd6, 0xd6, 0xda);
    p.textSecondary = QColor(0xb2, 0xb2, 0xb8);
    p.textTertiary = QColor(0xa0, 0xa0, 0xa6);
    p.textDisabled = QColor(0x6e, 0x6e, 0x73);
    p.textOnStrip = QColor(0xf2, 0xf2, 0xf2);
    p.cardTitle = QColor(0xee, 0xf0, 0xf3);
    p.cardDetail = QColor(0xa2, 0xa8, 0xb0);
    p.cardText = QColor(0xd5, 0xd9, 0xde);
    p.cardNote = QColor(0xb4, 0xba, 0xc2);
    p.refreshText = QColor(0x9f, 0xb3, 0xcf);
    p.refreshGround = QColor(0x1d, 0x22, 0x28);

    p.separator = QColor(0x3a, 0x3b, 0x3f);
    p.fieldBorder = QColor(0x3d, 0x40, 0x46);
    p.rowSeparator = QColor(0x34, 0x36, 0x3a);
    p.cardRule = QColor(0x33, 0x36, 0x3b);
    p.cardRuleHighlight = QColor(0x26, 0x29, 0x2d);
    p.chevron = QColor(0x5d, 0x60, 0x66);
    p.focusRing = QColor(0x5a, 0xa9, 0xff, 160);
    p.focusRingInner = QColor(0x10, 0x11, 0x13, 200);

    p.tint = QColor(0x5a, 0xa9, 0xff);
    p.buttonPressed = QColor(255, 255, 255, 30);
    p.sheetButtonPressed = QColor(255, 255, 255, 25);
    p.imageButtonPressed = QColor(255, 255, 255, 50);
    p.rowPressed = QColor(0x34, 0x37, 0x3b);
    p.controlPressed = QColor(0x3a, 0x3d, 0x42);
    p.switchOn = QColor(0x30, 0xb0, 0x50);
    p.switchKnobShadow = QColor(0, 0, 0, 90);
    p.scrollHandle = QColor(255, 255, 255, 90);
    p.accent = QColor(0x1f, 0x6f, 0xc9);
    p.accentPressed = QColor(0x18, 0x5a, 0xa6);
    p.accentText = QColor(0x5a, 0xa9, 0xf5);
    p.accentTint = QColor(0x1d, 0x35, 0x50);
    p.accentTintPressed = QColor(0x24, 0x44, 0x66);
    p.banner = QColor(0x1f, 0x6f, 0xc9, 234);
    p.progressTrack = QColor(0x33, 0x37, 0x3c);
    p.error = QColor(0xff, 0x70, 0x70);
    p.destructive = QColor(0xc9, 0x30, 0x2c);
    p.destructivePressed = QColor(0xa0, 0x22, 0x1e);

    // The bar stays blue, a shade deeper, so its white title reads at 4.5:1 too.
    p.barTop = QColor(0x24, 0x67, 0xb8);
    p.barBottom = QColor(0x1a, 0x4f, 0x96);
    p.barShadow = QColor(0, 0, 0, 128);

    p.dim = QColor(0, 0, 0, 150);
    p.hud = QColor(0x3a, 0x3c, 0x40, 235);
    p.popTip = QColor(0x3a, 0x3c, 0x40, 240);
    return p;
}
}  // namespace

// Built once, on the first call, and never changed afterwards; current() holds a separate copy.
const Palette& light() {
    static const Palette set = makeLight();
    return set;
}

const Palette& dark() {
    static const Palette set = makeDark();
    return set;
}

// Any scheme other than Dark gives the light set.
const Palette& set(Scheme scheme) {
    return scheme == Scheme::Dark ? dark() : light();
}

namespace {
// Starts Light to match the initial contents of current(); setScheme changes both together.
Scheme g_scheme = Scheme::Light;

// A copy rather than a reference to light() or dark(), so setScheme can overwrite it in place: the
// reference that palette() returns stays valid and shows the new colours after a switch.
Palette& current() {
    static Palette inUse = light();
    return inUse;
}

// The context decides how long apply keeps running: once it is destroyed the QPointer reads null
// and the entry is skipped, then erased by refresh or the next sweep in follow.
struct Follower {
    QPointer<QObject> context;
    std::function<void()> apply;
};

// A function-local static, so the list exists before the first follow call whatever the order of
// static initialisation.
std::vector<Follower>& followers() {
    static std::vector<Follower> all;
    return all;
}
}  // namespace

const Palette& palette() {
    return current();
}

Scheme scheme() {
    return g_scheme;
}

void setScheme(Scheme scheme) {
    // Returning early keeps a repeated call from rerunning every follower and repainting all
    // widgets.
    if (scheme == g_scheme) return;
    g_scheme = scheme;
    current() = set(scheme);
    refresh();
}

void refresh() {
    auto& all = followers();
    // Dropping the dead first keeps apply from running for a destroyed context, whose captured
    // widget pointer would no longer be valid.
    std::erase_if(all, [](const Follower& f) { return f.context.isNull(); });
    // A follower may build widgets that follow in turn; those have just taken the new set.
    const std::vector<Follower> now = all;
    // Checked again because running an earlier follower's apply can destroy a later follower's
    // context.
    for (const Follower& f : now)
        if (!f.context.isNull()) f.apply();
    // Without a QApplication, for example in a core-only program, qobject_cast yields null and the
    // widget repaint is skipped.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

void follow(QObject* context, std::function<void()> apply) {
    // Run once now so the widget takes the current set straight away, not only after the next
    // scheme change.
    apply();
    // The list builds rows while it scrolls: forget the dead whenever the table has doubled.
    static std::size_t sweepAt = 256;
    auto& all = followers();
    // Example: with 256 entries of which 100 are dead, 156 remain and the next sweep waits until
    // 312 entries. The floor of 256 keeps a short list from being swept on every call.
    if (all.size() >= sweepAt) {
        std::erase_if(all, [](const Follower& f) { return f.context.isNull(); });
        sweepAt = std::max<std::size_t>(256, all.size() * 2);
    }
    all.push_back({context, std::move(apply)});
}

void paint(QWidget* widget, QPalette::ColorRole role, Entry entry) {
    // The lambda reads palette() each time it runs, so after setScheme it fetches the entry from
    // the new set. Entry selects one colour member of Palette; only that role is replaced, and the
    // widget's other roles stay as they were.
    follow(widget, [widget, role, entry] {
        QPalette pal = widget->palette();
        pal.setColor(role, palette().*entry);
        widget->setPalette(pal);
    });
}

void styleSheet(QWidget* widget, std::function<QString()> make) {
    // make is called on every apply, so the sheet text is rebuilt from the colours in use at that
    // moment.
    follow(widget, [widget, make = std::move(make)] { widget->setStyleSheet(make()); });
}

QString css(const QColor& colour) {
    // Opaque colours come out as #rrggbb, e.g. white as #ffffff. Translucent ones come out as rgba
    // with the alpha as an integer from 0 to 255, e.g. QColor(0, 0, 0, 30) as rgba(0,0,0,30).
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

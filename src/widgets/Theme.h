#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <functional>

class QObject;
class QWidget;

// The window's one look: the colours every screen paints with, the type sizes it writes in and the few
// sizes all screens share. A screen names an entry here instead of writing a colour or a font size; its
// own points stay in the layout table beside it. There are two sets, light and dark, and palette()
// hands out the one in use; what a screen takes from it once (a style sheet, a widget's QPalette, a
// colour handed to a child) it takes inside follow(), so a switch repaints every screen in place.
namespace Theme {

struct Palette {
    // Grounds and surfaces.
    QColor screen;              // a screen that paints no ground of its own
    QColor groupedGround;       // the message list and the settings screens behind their cards
    QColor plainGround;         // the file viewer, a disabled field
    QColor registerGround;      // the first-start screen
    QColor surface;             // cards, rows, fields, documents
    QColor raisedSurface;       // the panels of alerts and action sheets
    QColor cardPanel;           // the download panel inside a message card
    QColor thumbGround;         // a message row's thumbnail before its picture
    QColor media;               // behind pictures, the camera and the viewers
    QColor windowFrame;         // around the phone screen when the window is larger
    QColor darkSurface;         // the file viewer's toolbar and the player
    QColor darkControl;         // a button on the dark surface
    QColor darkControlPressed;  // and held
    QColor statusStrip;         // the status strip over light screens
    QColor statusStripDark;     // over dark ones

    // Text.
    QColor text;             // the plain text of forms and documents
    QColor textLabel;        // a form field's label
    QColor textSecondary;    // versions, tips
    QColor textTertiary;     // notes, hints, details
    QColor textDisabled;     // a disabled field
    QColor textOnDark;       // on bars, media, accent buttons, overlays
    QColor textOnDarkMuted;  // secondary text on the player
    QColor textOnStripDark;  // the status strip's ink over dark screens
    QColor textOnStrip;      // and over light ones
    QColor cardTitle;        // a message card's title, the app's name
    QColor cardDetail;       // a card's time and details
    QColor cardText;         // a message's text
    QColor cardNote;         // a file's name on its card, progress notes
    QColor refreshText;      // the pull-to-refresh header
    QColor refreshGround;    // behind it

    // Lines.
    QColor separator;          // hairlines of alerts and action sheets
    QColor fieldBorder;        // fields, settings cards, plain buttons
    QColor rowSeparator;       // between settings rows
    QColor cardRule;           // rules in message cards and rows
    QColor cardRuleHighlight;  // the light line under a card's rule
    QColor chevron;            // a settings row's disclosure arrow
    QColor focusRing;          // keyboard focus on rows, buttons and switches
    QColor focusRingInner;     // the light line inside the ring, so it shows on dark grounds too

    // Controls.
    QColor tint;                // the phone's blue: alert, sheet and text buttons
    QColor buttonPressed;       // a plain button held
    QColor sheetButtonPressed;  // an alert's or sheet's button held
    QColor imageButtonPressed;  // an image button without its own pressed image, held
    QColor rowPressed;          // a settings row held
    QColor controlPressed;      // a white control held; a switch's border when off
    QColor switchOn;            // a switch that is on
    QColor switchKnobShadow;    // the ring around a switch's knob
    QColor scrollHandle;        // a list's scroll indicator
    QColor accent;              // downloads, links, the first-start retry
    QColor accentText;          // the accent as ink: links and light accent buttons' titles
    QColor accentPressed;       // an accent button held
    QColor accentTint;          // a light accent button
    QColor accentTintPressed;   // and held
    QColor banner;              // the list's notice banner
    QColor progressTrack;       // a download bar's empty part
    QColor error;               // failure texts
    QColor destructive;         // the list's delete button
    QColor destructivePressed;  // and held
    QColor badge;               // the status strip's count
    QColor trayBadge;           // the tray icon's count

    // The navigation bar.
    QColor barTop, barBottom;          // the plain bar's gradient, until its art is in
    QColor darkBarTop, darkBarBottom;  // the viewers' bar
    QColor barTranslucent;             // the viewers' bar over a picture
    QColor barShadow;                  // the soft shadow under the bar
    QColor barButtonBorder;            // a bar text button's plate
    QColor barButtonFill;
    QColor barButtonPressed;

    // Overlays over the screen, pictures and guides.
    QColor dim;          // behind an alert or action sheet
    QColor hud;          // the progress overlay's box
    QColor popTip;       // a pop tip or the message menu
    QColor mediaBar;     // a bar or tip over a picture; a card's upload veil
    QColor mediaButton;  // a button over a picture
    QColor mediaButtonBorder;
    QColor mediaButtonPressed;
    QColor cameraButton;  // the camera screen's buttons
    QColor guideButton;   // the guide's close button
    QColor guideButtonPressed;
    QColor guideIndicator;  // the guide's page indicator
    QColor guideDotOff;     // a page that is not the current one
};

enum class Scheme { Light, Dark };

// The set the window paints with. The reference stays valid across switches and reads the new set after
// one, so a paint event that asks for it always paints in the scheme in use.
const Palette& palette();
const Palette& light();
const Palette& dark();
const Palette& set(Scheme scheme);

Scheme scheme();
// Hands out the other set: every follower runs again, then every widget repaints.
void setScheme(Scheme scheme);
// Runs apply now and again after every switch, as long as context lives. For what a widget takes from
// the palette once rather than at each paint.
void follow(QObject* context, std::function<void()> apply);
// Runs every follower again and repaints, for a change that is not a switch of set: the window's zoom,
// after which pictures taken once are taken again at the new pixel ratio.
void refresh();
// The two things screens take once, followed: a role of a widget's QPalette set to an entry, and a
// style sheet that `make` writes from palette().
using Entry = QColor Palette::*;
void paint(QWidget* widget, QPalette::ColorRole role, Entry entry);
void styleSheet(QWidget* widget, std::function<QString()> make);

// A colour as a style sheet writes it, read back by Qt as exactly this colour. Style sheets take an
// alpha of 0 or 1 as a fraction of one, any larger whole number as itself.
QString css(const QColor& colour);

// Type sizes in pixels at scale 1.
namespace Type {
constexpr int kCaption2 = 11;  // badges, the guide's page indicator
constexpr int kCaption = 12;   // times, details, short failures
constexpr int kFootnote = 13;  // notes, hints, card titles
constexpr int kSubhead = 14;   // the window's own size, alert messages, bar buttons
constexpr int kBody = 15;      // message text, labels, tips
constexpr int kCallout = 16;   // fields and buttons
constexpr int kHeadline = 17;  // alert titles, text documents
constexpr int kTitle3 = 18;    // the navigation bar's title, action sheet buttons
constexpr int kTitle2 = 20;    // the about screen's name, the guide's close cross
constexpr int kTitle1 = 22;    // the first-start screen's name
}  // namespace Type

// Sizes every screen shares, in points.
namespace Metrics {
constexpr int kWindowWidth = 320, kWindowHeight = 568;  // the phone screen
constexpr int kBarHeight = 44;                          // the navigation bar and the viewers' toolbars
constexpr int kBarButton = 44;                          // a square bar button
constexpr int kTouchHeight = 44;  // the height of a one-line field, button or tip: a finger's reach
}  // namespace Metrics

}  // namespace Theme

/*
 * Assembles a settings screen. The constructor gives the screen a themed ground and a single
 * full-size KeyboardAvoidingScrollView, and each add call stacks a widget into a vertical layout
 * on a content widget that is not yet inside the scroll view. finish must come last: it appends
 * the stretch and only then hands the content to the scroll view. addLabel remembers its label so
 * the next addField becomes that label's buddy.
 */
#include "view/Settings/SettingsForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "widgets/DarkStyles.h"
#include "widgets/KeyboardAvoidingScrollView.h"

SettingsForm::SettingsForm(QWidget* screen, const QString& styleName) {
    // WA_StyledBackground makes a plain QWidget paint the background rule of its style sheet.
    // styleName is used as a type selector, so it has to match the screen's class name or the rule
    // matches nothing.
    screen->setAttribute(Qt::WA_StyledBackground);
    Theme::styleSheet(screen, [=] {
        return QString(QStringLiteral("%1{background:%2}")
                           .arg(styleName, Theme::css(Theme::palette().groupedGround))) +
               DarkStyles::scrollBars();
    });
    scroll_ = new KeyboardAvoidingScrollView(screen);
    scroll_->setObjectName(QStringLiteral("formScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // A resizable content widget follows the viewport's width; with horizontal scrolling off, long
    // hints wrap instead of scrolling sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("formContent"));
    Theme::styleSheet(content_, [=] {
        return QString(
            QStringLiteral("#formContent{background:%1}").arg(Theme::css(Theme::palette().groupedGround)));
    });
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(kMargin, kTop, kMargin, kTop);
    layout_->setSpacing(kSpacing);
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
}

QString SettingsForm::fieldStyle() {
    const Theme::Palette& colours = Theme::palette();
    // The arguments come in three calls because the multi-string arg only takes strings: the first
    // fills %1 and %2, the integer size alone takes %3, and the last fills %4 to %6.
    return QStringLiteral(
               "QLineEdit{background:%1;border:1px solid %2;border-radius:6px;padding:0 "
               "10px;font-size:%3px;color:%4}"
               "QLineEdit:disabled{color:%5;background:%6}")
        .arg(Theme::css(colours.surface), Theme::css(colours.fieldBorder))
        .arg(Theme::Type::kCallout)
        .arg(Theme::css(colours.text), Theme::css(colours.textDisabled), Theme::css(colours.plainGround));
}

QString SettingsForm::labelStyle() {
    return QStringLiteral("QLabel{color:%1;font-size:%2px;font-weight:bold}")
        .arg(Theme::css(Theme::palette().textLabel))
        .arg(Theme::Type::kBody);
}

QLabel* SettingsForm::addLabel(const QString& text) {
    auto* label = new QLabel(text);
    Theme::styleSheet(label, &SettingsForm::labelStyle);
    layout_->addWidget(label);
    lastLabel_ = label;
    return label;
}

QLineEdit* SettingsForm::addField(const QString& objectName) {
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setFixedHeight(kFieldHeight);
    Theme::styleSheet(field, &SettingsForm::fieldStyle);
    // The label above names the field for a screen reader.
    if (lastLabel_) lastLabel_->setBuddy(field);
    layout_->addWidget(field);
    return field;
}

QLabel* SettingsForm::addHint(const QString& text) {
    auto* hint = new QLabel(text);
    hint->setWordWrap(true);
    Theme::styleSheet(hint, [=] {
        return QString(QStringLiteral("QLabel{color:%1;font-size:%2px}")
                           .arg(Theme::css(Theme::palette().textTertiary))
                           .arg(Theme::Type::kFootnote));
    });
    layout_->addWidget(hint);
    return hint;
}

void SettingsForm::addWidget(QWidget* widget) { layout_->addWidget(widget); }

void SettingsForm::finish() {
    // The stretch keeps the rows at the top of a tall screen. A widget added after finish still
    // goes into the layout, below the stretch.
    layout_->addStretch();
    scroll_->setWidget(content_);
}

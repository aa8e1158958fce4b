/*
 * A bottom sheet of choices laid over a whole window. The constructor builds a panel with one
 * rounded group for the title and the other buttons, and a separate group for the cancel button,
 * whose index is the last one. showInView takes over the window, dims it and slides the panel up
 * with an animation that drives placePanel. A button, a tap above the panel and Escape all go
 * through clickButtonAtIndex, which acts once: it hides the sheet, restores focus, gives the
 * delegate the index and deletes the sheet later.
 */
#include "widgets/ActionSheet.h"

#include "platform/MainThread.h"
#include "widgets/Accessibility.h"
#include "widgets/FocusRing.h"
#include "widgets/PlainButton.h"
#include "widgets/RoundedPanel.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
constexpr int kMargin = 8;
constexpr int kButtonHeight = 50;
constexpr int kRadius = 12;
constexpr int kGap = 8;

// A white rounded group (the title and the other buttons; the cancel button on its own), hairlines
// between its rows.
RoundedPanel* makeGroup(QWidget* parent) {
    auto* group = new RoundedPanel(parent, kRadius);
    group->setSeparatorsBetweenChildren(true);
    return group;
}
}  // namespace

ActionSheet::ActionSheet(const QString& title, ActionSheetDelegate* delegate, const QString& cancelButtonTitle,
                         const QStringList& otherButtons)
    : QWidget(nullptr), title_(title), titles_(otherButtons), delegate_(delegate), panel_(new QWidget(this)) {
    PARCELO_CHECK_MAIN_THREAD();
    // Appending cancel gives it index titles_.size()-1, as cancelButtonIndex reports. With no
    // other buttons it is index 0.
    titles_.append(cancelButtonTitle);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title.isEmpty() ? tr("选项") : title);
    // The sheet stays hidden and without a parent until showInView.
    QWidget::hide();

    auto* panelLayout = new QVBoxLayout(panel_);
    panelLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    panelLayout->setSpacing(kGap);
    auto* group = makeGroup(panel_);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(0);
    if (!title.isEmpty()) {
        auto* label = new QLabel(title, group);
        QFont f = label->font();
        f.setPixelSize(Theme::Type::kFootnote);
        label->setFont(f);
        Theme::styleSheet(label, [] {
            return QStringLiteral("color: %1; background: transparent;")
                .arg(Theme::css(Theme::palette().textTertiary));
        });
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setMinimumHeight(Theme::Metrics::kTouchHeight);
        groupLayout->addWidget(label);
    }
    for (int i = 0; i < titles_.size(); ++i) {
        const bool cancel = i == titles_.size() - 1;
        QWidget* parent = group;
        if (cancel) {
            // The first group enters the panel's layout only when it holds a title or buttons;
            // otherwise it stays an empty child of panel_ outside the layout.
            if (!otherButtons.isEmpty() || !title.isEmpty()) panelLayout->addWidget(group);
            parent = makeGroup(panel_);
            auto* l = new QVBoxLayout(parent);
            l->setContentsMargins(0, 0, 0, 0);
            panelLayout->addWidget(parent);
        }
        auto* b = new PlainButton(titles_[i], parent);
        Theme::follow(b, [b] {
            b->setColors(Theme::palette().tint, Qt::transparent, Theme::palette().sheetButtonPressed);
        });
        b->setPixelSize(Theme::Type::kTitle3);
        b->setBold(cancel);
        b->setFixedHeight(kButtonHeight);
        if (cancel) b->setCornerRadius(kRadius);
        // The index is captured by value. With other buttons "A" and "B", they get 0 and 1 and
        // cancel gets 2.
        connect(b, &QAbstractButton::clicked, this, [this, i] { clickButtonAtIndex(i); });
        // Both kinds of group get a QVBoxLayout above, so this cast holds.
        static_cast<QVBoxLayout*>(parent->layout())->addWidget(b);
    }
}

ActionSheet::~ActionSheet() = default;

int ActionSheet::cancelButtonIndex() const { return titles_.size() - 1; }
int ActionSheet::numberOfButtons() const { return titles_.size(); }

QString ActionSheet::buttonTitleAtIndex(int index) const {
    return index >= 0 && index < titles_.size() ? titles_[index] : QString();
}

QString ActionSheet::title() const { return title_; }
QWidget* ActionSheet::panel() const { return panel_; }

void ActionSheet::showInView(QWidget* view) {
    PARCELO_CHECK(view != nullptr, "view != nil");
    QWidget* host = view->window();
    setParent(host);
    setGeometry(host->rect());
    // Focus already inside the sheet is not remembered; only outside focus is given back on close.
    if (QWidget* focus = QApplication::focusWidget(); focus && !isAncestorOf(focus)) focusBefore_ = focus;
    QWidget::show();
    raise();
    setFocus(Qt::OtherFocusReason);
    Accessibility::announce(this);
    slide_ = new QVariantAnimation(this);
    slide_->setStartValue(0.0);
    slide_->setEndValue(1.0);
    slide_->setDuration(kSlideMs);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { placePanel(v.toDouble()); });
    // Fraction 0 puts the panel just below the bottom edge before the first frame.
    placePanel(0);
    slide_->start(QAbstractAnimation::DeleteWhenStopped);
}

void ActionSheet::placePanel(double shownFraction) {
    shown_ = shownFraction;
    const int w = width();
    // heightForWidth returns -1 when the layout has no height-for-width, and then the size hint is
    // used. Example: window height 400, panel 200, fraction 0.5 puts the panel at y 300, half of
    // it showing.
    const int h = panel_->layout()->heightForWidth(w) > 0 ? panel_->layout()->heightForWidth(w)
                                                          : panel_->layout()->sizeHint().height();
    panel_->setGeometry(0, height() - int(h * shownFraction), w, h);
    // The repaint redraws the dim, whose alpha follows shown_.
    update();
}

// A resized window keeps the panel at its current fraction.
void ActionSheet::resizeEvent(QResizeEvent*) { placePanel(shown_); }

void ActionSheet::clickButtonAtIndex(int index) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(index >= 0 && index < titles_.size(), "buttonIndex <= cancelButtonIndex");
    // A second call, such as a tap during the close, returns here; visibleSheet skips a sheet in
    // this state too.
    if (clicked_) return;
    clicked_ = true;
    if (slide_) slide_->stop();
    QWidget::hide();
    if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled())
        focusBefore_->setFocus(Qt::OtherFocusReason);
    // The delegate may delete the sheet. The QPointer detects that, so deleteLater is only called
    // on a sheet that still exists.
    QPointer<ActionSheet> self(this);
    if (ActionSheetDelegate* d = delegate_.get()) d->actionSheet(this, index);
    if (self) deleteLater();
}

// raise moves a shown sheet to the end of the window's children, so walking the list from the back
// finds the topmost one first.
ActionSheet* ActionSheet::visibleSheet(QWidget* window) {
    if (!window) return nullptr;
    const auto sheets = window->findChildren<ActionSheet*>(Qt::FindDirectChildrenOnly);
    for (auto it = sheets.rbegin(); it != sheets.rend(); ++it)
        if ((*it)->isVisible() && !(*it)->clicked_) return *it;
    return nullptr;
}

void ActionSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor dim = Theme::palette().dim;
    // The dim's alpha scales with the slide: alpha 100 at fraction 0.5 paints 50.
    dim.setAlpha(int(dim.alpha() * shown_));
    p.fillRect(rect(), dim);
}

void ActionSheet::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // A tap on the dimmed window above the sheet cancels it.
    if (!panel_->geometry().contains(event->position().toPoint())) clickButtonAtIndex(cancelButtonIndex());
}

void ActionSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) clickButtonAtIndex(cancelButtonIndex());
    // Up and Down move the focus between the panel's buttons; any other key is swallowed as well.
    if (event->key() == Qt::Key_Up) FocusRing::cycle(panel_, false);
    if (event->key() == Qt::Key_Down) FocusRing::cycle(panel_, true);
    event->accept();  // the window under the sheet takes no keys
}

// While shown, Tab and Backtab cycle inside the panel and never reach the window underneath.
bool ActionSheet::focusNextPrevChild(bool next) {
    if (!isVisible()) return QWidget::focusNextPrevChild(next);
    FocusRing::cycle(panel_, next);
    return true;
}

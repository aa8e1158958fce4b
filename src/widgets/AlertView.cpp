/*
 * Builds the alert as a full-window overlay that dims its host, with a card centred in it. The
 * card holds a text block, a hairline and a row of buttons. show() parents the overlay to a host
 * window and watches that host through an event filter, so a resize refits the overlay and
 * recentres the card. While the alert shows, keys and Tab stay inside it. Every way to answer goes
 * through clickButtonAtIndex: it hides the alert, gives the earlier focus back, emits clicked,
 * calls the delegate, then deletes the alert later. A second answer is ignored.
 */
#include "widgets/AlertView.h"

#include "platform/MainThread.h"
#include "widgets/Accessibility.h"
#include "widgets/FocusRing.h"
#include "widgets/PlainButton.h"
#include "widgets/RoundedPanel.h"
#include "widgets/Theme.h"
#include "widgets/WindowShell.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kCardRadius = 12;
constexpr int kButtonHeight = Theme::Metrics::kTouchHeight;
constexpr int kTitleFontPx = Theme::Type::kHeadline;
constexpr int kMessageFontPx = Theme::Type::kSubhead;
// The card's height is capped at this share of the overlay; for a window 600 px high the card is
// at most 480 px.
constexpr double kMaxHeightShare = 0.8;

// Makes a one-pixel separator in the palette's separator colour, fixed in height when horizontal
// and in width when vertical. It has no parent until a layout adopts it.
QWidget* hairline(Qt::Orientation o) {
    auto* line = new QWidget;
    line->setAutoFillBackground(true);
    Theme::paint(line, QPalette::Window, &Theme::Palette::separator);
    if (o == Qt::Horizontal) line->setFixedHeight(1);
    else line->setFixedWidth(1);
    return line;
}

// Tries the shell window, then the active window, then the first visible top-level widget. A
// nullptr result makes show() fail its check.
QWidget* defaultHost() {
    if (WindowShell* shell = WindowShell::instance()) return shell;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return w;
    return nullptr;
}
}  // namespace

AlertView::AlertView(const QString& title, const QString& message, AlertViewDelegate* delegate,
                     const QStringList& buttons, int cancelButtonIndex)
    : QWidget(nullptr),
      title_(title),
      message_(message),
      buttons_(buttons),
      cancelIndex_(cancelButtonIndex),
      delegate_(delegate),
      card_(new RoundedPanel(this, kCardRadius)),
      titleLabel_(new QLabel(title, card_)),
      messageLabel_(new QLabel(message, card_)),
      cardLayout_(new QVBoxLayout(card_)) {
    PARCELO_CHECK_MAIN_THREAD();
    // -1 means there is no cancel button; otherwise the index must name one of the buttons.
    PARCELO_CHECK(cancelButtonIndex >= -1 && cancelButtonIndex < buttons.size(),
                  "cancelButtonIndex < [buttons count]");
    setFocusPolicy(Qt::StrongFocus);
    // A screen reader reads the alert as its title, then its message.
    setAccessibleName(title.isEmpty() ? message : title);
    if (!title.isEmpty()) setAccessibleDescription(message);
    QWidget::hide();

    cardLayout_->setContentsMargins(0, 0, 0, 0);
    cardLayout_->setSpacing(0);
    auto* textBox = new QVBoxLayout;
    textBox->setContentsMargins(16, 18, 16, 16);
    textBox->setSpacing(6);
    QFont tf = titleLabel_->font();
    tf.setPixelSize(kTitleFontPx);
    tf.setBold(true);
    titleLabel_->setFont(tf);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setWordWrap(true);
    // An empty title or message hides its label so it takes no room in the text block.
    titleLabel_->setVisible(!title.isEmpty());
    QFont mf = messageLabel_->font();
    mf.setPixelSize(kMessageFontPx);
    messageLabel_->setFont(mf);
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setWordWrap(true);
    messageLabel_->setVisible(!message.isEmpty());
    textBox->addWidget(titleLabel_);
    textBox->addWidget(messageLabel_);
    cardLayout_->addLayout(textBox);

    // This hairline sits at layout index 2; setAccessoryWidget inserts at index 1, between the
    // text block and this line.
    cardLayout_->addWidget(hairline(Qt::Horizontal));
    // Two buttons sit side by side, any other number stack, as a phone's alert does.
    QBoxLayout* row = buttons.size() == 2 ? static_cast<QBoxLayout*>(new QHBoxLayout)
                                          : static_cast<QBoxLayout*>(new QVBoxLayout);
    row->setSpacing(0);
    for (int i = 0; i < buttons.size(); ++i) {
        // Separators go between buttons only, vertical in a side-by-side pair and horizontal in a
        // stack.
        if (i > 0) row->addWidget(hairline(buttons.size() == 2 ? Qt::Vertical : Qt::Horizontal));
        auto* b = new PlainButton(buttons[i], card_);
        Theme::follow(b, [b] {
            b->setColors(Theme::palette().tint, Qt::transparent, Theme::palette().sheetButtonPressed);
        });
        // Only the cancel button is bold; with cancelButtonIndex -1 no button is.
        b->setBold(i == cancelButtonIndex);
        b->setFixedHeight(kButtonHeight);
        // Each button captures its own index, so a tap and clickButtonAtIndex take the same path.
        connect(b, &QAbstractButton::clicked, this, [this, i] { clickButtonAtIndex(i); });
        row->addWidget(b);
        buttonWidgets_.append(b);
    }
    cardLayout_->addLayout(row);
}

AlertView::~AlertView() {
    // host_ is a QPointer, so a host already destroyed is skipped.
    if (host_) host_->removeEventFilter(this);
}

// The previous accessory is deleted later. The new one is reparented to the card with stretch 1,
// so it takes the card's spare height. Passing nullptr only removes the old one. The card is
// relaid out only while visible, because show() lays it out anyway.
void AlertView::setAccessoryWidget(QWidget* w) {
    if (accessory_) accessory_->deleteLater();
    accessory_ = w;
    if (w) {
        w->setParent(card_);
        // Between the message and the buttons' hairline.
        cardLayout_->insertWidget(1, w, 1);
        cardLayout_->setStretch(1, 1);
    }
    if (isVisible()) layoutCard();
}

QWidget* AlertView::accessoryWidget() const { return accessory_; }

// Only stops filtering the old host; the filter on the new host is installed by show().
void AlertView::setHost(QWidget* window) {
    if (host_) host_->removeEventFilter(this);
    host_ = window;
}

void AlertView::show() {
    PARCELO_CHECK_MAIN_THREAD();
    // A host set through setHost wins; otherwise defaultHost() picks one.
    if (!host_) host_ = defaultHost();
    PARCELO_CHECK(host_ != nullptr, "an alert needs a window to show in");
    // As a child of the host covering its whole rect, the overlay dims the entire window and
    // catches its input.
    setParent(host_);
    host_->installEventFilter(this);
    setGeometry(host_->rect());
    layoutCard();
    // The focus is remembered only when it lies outside the alert, so it can be given back after
    // the answer.
    if (QWidget* focus = QApplication::focusWidget(); focus && !isAncestorOf(focus)) focusBefore_ = focus;
    QWidget::show();
    raise();
    setFocus(Qt::OtherFocusReason);
    Accessibility::announce(this);
}

// Height comes from heightForWidth when the layout supports it (wrapped labels), else from the
// size hint. An accessory adds its hinted height, but never beyond the cap and never below the
// base height. Example: overlay 500 high, cap 400, base 180, accessory 300: min(400, 480) = 400,
// max(180, 400) = 400. The card is then centred.
void AlertView::layoutCard() {
    const int maxHeight = int(height() * kMaxHeightShare);
    card_->setFixedWidth(kCardWidth);
    int h = cardLayout_->hasHeightForWidth() ? cardLayout_->heightForWidth(kCardWidth) : cardLayout_->sizeHint().height();
    if (accessory_) h = std::max(h, std::min(maxHeight, h + accessory_->sizeHint().height()));
    h = std::min(h, maxHeight);
    card_->setFixedHeight(h);
    card_->move((width() - kCardWidth) / 2, (height() - h) / 2);
}

bool AlertView::eventFilter(QObject* watched, QEvent* event) {
    // A host resize refits the overlay and recentres the card; the event still goes on to the
    // host.
    if (watched == host_ && event->type() == QEvent::Resize) {
        setGeometry(host_->rect());
        layoutCard();
    }
    return QWidget::eventFilter(watched, event);
}

int AlertView::tag() const { return tag_; }
void AlertView::setTag(int tag) { tag_ = tag; }
QString AlertView::title() const { return title_; }
QString AlertView::message() const { return message_; }
int AlertView::numberOfButtons() const { return buttons_.size(); }

QString AlertView::buttonTitleAtIndex(int index) const {
    // Out-of-range indexes give an empty string rather than failing.
    return index >= 0 && index < buttons_.size() ? buttons_[index] : QString();
}

int AlertView::cancelButtonIndex() const { return cancelIndex_; }

// Examples: one button gives 0, even if it is the cancel button. ["Cancel", "OK"] with cancel 0
// gives 1. Three buttons with one cancel give -1. No buttons give -1.
int AlertView::defaultButtonIndex() const {
    if (buttons_.size() == 1) return 0;
    int found = -1;
    for (int i = 0; i < buttons_.size(); ++i) {
        if (i == cancelIndex_) continue;
        if (found >= 0) return -1;  // two ways on: Enter picks neither
        found = i;
    }
    return found;
}

void AlertView::setEscapeTapsCancel(bool taps) {
    escapeTapsCancel_ = taps;
}

bool AlertView::handleEscape() {
    // The key is consumed even when Escape does nothing, so it never reaches the window
    // underneath.
    if (cancelIndex_ >= 0 && escapeTapsCancel_) clickButtonAtIndex(cancelIndex_);
    return true;
}

QAbstractButton* AlertView::buttonAtIndex(int index) const {
    return index >= 0 && index < buttonWidgets_.size() ? buttonWidgets_[index] : nullptr;
}

QWidget* AlertView::card() const { return card_; }

void AlertView::clickButtonAtIndex(int index) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(index >= 0 && index < buttons_.size(), "buttonIndex < [alertView numberOfButtons]");
    // clicked_ makes only the first answer count; a later key or tap before deletion is ignored.
    if (clicked_) return;
    clicked_ = true;
    // Hiding first means isVisibleAlert is already false, and focusNextPrevChild lets the window
    // decide, when the focus is restored.
    QWidget::hide();
    // Back to where the keys were before the question, before the answer may ask another one.
    if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled())
        focusBefore_->setFocus(Qt::OtherFocusReason);
    // A handler of clicked or the delegate may delete the alert, so self is checked before each
    // further use of this.
    QPointer<AlertView> self(this);
    emit clicked(index);
    // get() yields null for a delegate that has been destroyed, so that delegate is simply not
    // called.
    if (AlertViewDelegate* d = delegate_.get(); d && self) d->alertView(this, index);
    if (self) deleteLater();
}

bool AlertView::isVisibleAlert() const { return isVisible() && !clicked_; }

AlertView* AlertView::visibleAlert(QWidget* window) {
    if (!window) return nullptr;
    // Only direct children of the window count. The search runs from the end of the child list, so
    // the last one found visible and unanswered wins.
    const auto alerts = window->findChildren<AlertView*>(Qt::FindDirectChildrenOnly);
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it)
        if ((*it)->isVisibleAlert()) return *it;
    return nullptr;
}

void AlertView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::palette().dim);
}

void AlertView::mousePressEvent(QMouseEvent* event) {
    // A tap on the dimmed area is swallowed without answering the alert.
    event->accept();  // taps on the dimmed window stop here
}

void AlertView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        handleEscape();
        event->accept();
        return;
    }
    // With no default button, Enter falls through and is accepted at the end without effect.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && defaultButtonIndex() >= 0) {
        clickButtonAtIndex(defaultButtonIndex());
        return;
    }
    // The page keys read a long accessory (the agreement) while the arrows stay with the buttons.
    const bool pageKey = event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown ||
                         event->key() == Qt::Key_Home || event->key() == Qt::Key_End;
    // Page keys are forwarded only when the accessory is a scroll area; a fresh copy of the event
    // is sent to it.
    if (pageKey && qobject_cast<QAbstractScrollArea*>(accessory_.data())) {
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
        QApplication::sendEvent(accessory_.data(), &copy);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Up) FocusRing::cycle(card_, false);
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Down) FocusRing::cycle(card_, true);
    event->accept();  // the window under a modal alert takes no keys
}

bool AlertView::focusNextPrevChild(bool next) {
    // Hiding asks this too, to move the focus out of the alert: then the window decides.
    if (!isVisible()) return QWidget::focusNextPrevChild(next);
    FocusRing::cycle(card_, next);
    return true;  // Tab never leaves the alert for the window under it
}

/*
 * Keeps a stack of screens under one navigation bar and slides between them. Push and both pops
 * first call finishTransition, so only one slide runs at a time, then hand the outgoing and
 * incoming screens to transition(). That method sends the appearance callbacks, animates the
 * positions and, in its finish handler, hides the old screen, clears transition_ and runs the
 * caller's done step, which is where popped screens are deleted. The stack holds QPointers, so a
 * screen deleted elsewhere becomes a null entry: topViewController and viewControllers skip it and
 * the pops prune it. updateBar copies the top screen's title and buttons to the bar.
 */
#include "widgets/NavigationController.h"

#include "lib/core/Check.h"

#include "widgets/CustomNavigationBar.h"
#include "widgets/WindowShell.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QVariantAnimation>

namespace {
// The screen underneath moves a third of the way while the new one slides over it, as on a phone.
constexpr double kParallax = 1.0 / 3.0;
}  // namespace

NavigationController::NavigationController(ViewController* root, QWidget* parent)
    : ViewController(parent), bar_(new CustomNavigationBar(this)) {
    PARCELO_CHECK(root != nullptr, "rootViewController != nil");
    bar_->setGeometry(0, 0, width(), kBarHeight);
    // The root becomes a child widget here, which stacks it above the bar created in the
    // initializer; that is why the bar is raised again below.
    root->setParent(this);
    root->setNavigationController(this);
    stack_.append(root);
    // The root's signals refresh the bar without checking that the root is on top; updateBar reads
    // the current top, so a change on a covered root only redraws the top's state.
    connect(root, &ViewController::titleChanged, this, [this] { updateBar(); });
    connect(root, &ViewController::barButtonsChanged, this, [this] { updateBar(); });
    root->setGeometry(contentRect());
    root->show();
    bar_->raise();
    updateBar();
}

NavigationController::~NavigationController() {
    if (transition_) transition_->stop();
}

CustomNavigationBar* NavigationController::navigationBar() const { return bar_; }

QRect NavigationController::contentRect() const {
    // With the bar shown, a controller shorter than kBarHeight gets an empty rect instead of a
    // negative height.
    const int top = barHidden_ ? 0 : kBarHeight;
    return QRect(0, top, width(), std::max(0, height() - top));
}

ViewController* NavigationController::topViewController() const {
    // Walks down from the end because entries turn null when their screen is deleted; the highest
    // live screen wins, and an empty or all-null stack gives null.
    for (int i = stack_.size() - 1; i >= 0; --i)
        if (stack_[i]) return stack_[i];
    return nullptr;
}

QList<ViewController*> NavigationController::viewControllers() const {
    QList<ViewController*> out;
    for (const auto& vc : stack_)
        if (vc) out.append(vc);
    return out;
}

bool NavigationController::isTransitioning() const { return transition_ != nullptr; }

ViewController* NavigationController::visibleViewController() {
    ViewController* top = topViewController();
    // With no live screen, the controller itself counts as the visible one.
    return top ? top->visibleViewController() : this;
}

bool NavigationController::allowsLandscape() const {
    ViewController* top = topViewController();
    return top && top->allowsLandscape();
}

void NavigationController::updateBar() {
    ViewController* top = topViewController();
    if (!top) return;
    bar_->setTitle(top->title());
    bar_->setLeftButton(top->leftBarButton());
    bar_->setRightButton(top->rightBarButton());
}

void NavigationController::finishTransition() {
    if (!transition_) return;
    // Jumping to the end runs the finish handler, which clears transition_.
    transition_->setCurrentTime(transition_->duration());
    // If the jump to the end did not clear transition_, it is stopped directly so the next
    // transition starts from a settled state.
    if (transition_) transition_->stop();
}

// Moves from `from` to `to`; forward means a push. Will-callbacks go out before any movement and
// did-callbacks in finish, and both are sent only while this controller itself has appeared.
void NavigationController::transition(ViewController* from, ViewController* to, bool forward, bool animated,
                                      std::function<void()> done) {
    const QRect rect = contentRect();
    const bool visible = isAppeared();
    to->ensureLoaded();
    if (visible) {
        if (from) from->beginAppearance(false, animated);
        if (to) to->beginAppearance(true, animated);
    }
    to->setGeometry(rect);
    to->show();
    // On a push the incoming screen goes on top. On a pop the outgoing one stays on top, so it
    // slides off and uncovers the one beneath. The bar is raised over both.
    if (forward) to->raise();
    else if (from) from->raise();
    bar_->raise();
    updateBar();

    // The slide lasts kTransitionMs, and either screen may be deleted before it ends; the guards
    // turn them into nulls for the handlers.
    QPointer<ViewController> guardFrom(from);
    QPointer<ViewController> guardTo(to);
    // Reads contentRect when the slide ends, so a resize during the slide still gives the final
    // geometry. transition_ is cleared before done runs, and the orientation is enforced because
    // the new top may differ in allowsLandscape.
    auto finish = [this, guardFrom, guardTo, visible, animated, done = std::move(done)] {
        const QRect r = contentRect();
        if (guardFrom) {
            guardFrom->hide();
            guardFrom->setGeometry(r);
            if (visible) guardFrom->endAppearance(false, animated);
        }
        if (guardTo) {
            guardTo->setGeometry(r);
            if (visible) guardTo->endAppearance(true, animated);
        }
        transition_ = nullptr;
        if (done) done();
        if (WindowShell* shell = WindowShell::instance()) shell->enforceOrientation();
    };
    // With no animation, or no outgoing screen to slide against, everything completes before this
    // call returns.
    if (!animated || !from) {
        finish();
        return;
    }
    auto* anim = new QVariantAnimation(this);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(kTransitionMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    const int w = rect.width();
    // Width 300 at t = 0.5: on a push, incoming = 300 × 0.5 = 150 and outgoing = −300/3 × 0.5 =
    // −50; on a pop, incoming = −50 and outgoing = 150.
    connect(anim, &QVariantAnimation::valueChanged, this, [guardFrom, guardTo, rect, w, forward](const QVariant& v) {
        const double t = v.toDouble();
        // Forward: the new screen comes in from the right; back: the top one leaves to the right.
        const int incoming = forward ? int(w * (1 - t)) : int(-w * kParallax * (1 - t));
        const int outgoing = forward ? int(-w * kParallax * t) : int(w * t);
        if (guardTo) guardTo->move(rect.x() + incoming, rect.y());
        if (guardFrom) guardFrom->move(rect.x() + outgoing, rect.y());
    });
    connect(anim, &QVariantAnimation::finished, this, finish);
    transition_ = anim;
    // Puts the incoming screen at its t = 0 position before the animation starts, so it never
    // shows at its final place first.
    to->move(rect.x() + (forward ? w : int(-w * kParallax)), rect.y());
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void NavigationController::pushViewController(ViewController* vc, bool animated) {
    PARCELO_CHECK(vc != nullptr, "viewController != nil");
    finishTransition();
    ViewController* from = topViewController();
    vc->setParent(this);
    vc->setNavigationController(this);
    // A back button is added only when the screen has no left button of its own, has not opted
    // out, and there is a screen under it.
    if (!vc->leftBarButton() && !vc->hidesBackButton && from) {
        QAbstractButton* back = CustomNavigationBar::textButton(CustomNavigationBar::backText());
        connect(back, &QAbstractButton::clicked, this, [this] { popViewControllerAnimated(true); });
        vc->setLeftBarButton(back);
    }
    stack_.append(vc);
    // These signals refresh the bar only while this screen is the top one, so a covered screen
    // cannot overwrite the bar.
    connect(vc, &ViewController::titleChanged, this, [this, vc] {
        if (topViewController() == vc) updateBar();
    });
    connect(vc, &ViewController::barButtonsChanged, this, [this, vc] {
        if (topViewController() == vc) updateBar();
    });
    transition(from, vc, true, animated, {});
}

ViewController* NavigationController::popViewControllerAnimated(bool animated) {
    finishTransition();
    // Nulls are pruned first, so the count is of live screens. The root is never popped, and null
    // is returned when there is nothing to pop.
    stack_.removeAll(nullptr);
    if (stack_.size() <= 1) return nullptr;
    ViewController* popped = stack_.takeLast();
    ViewController* to = topViewController();
    QPointer<ViewController> guard(popped);
    // The popped screen is deleted only after its slide ends, in the done step.
    transition(popped, to, false, animated, [guard] {
        if (guard) guard->deleteLater();
    });
    return popped;
}

void NavigationController::popToRootViewControllerAnimated(bool animated) {
    finishTransition();
    stack_.removeAll(nullptr);
    if (stack_.size() <= 1) return;
    // Only the top screen slides, straight to the root; the screens in between are hidden and
    // deleted at once.
    ViewController* top = stack_.takeLast();
    // The screens between the top and the root never show again.
    while (stack_.size() > 1) {
        ViewController* middle = stack_.takeLast();
        middle->hide();
        middle->deleteLater();
    }
    QPointer<ViewController> guard(top);
    transition(top, stack_.first(), false, animated, [guard] {
        if (guard) guard->deleteLater();
    });
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    if (hidden == barHidden_) return;
    barHidden_ = hidden;
    if (!animated) {
        bar_->setVisible(!hidden);
        layoutChildren();
        return;
    }
    // For the animated case the bar stays visible during the slide. The content takes its final
    // rect at once, and the bar moves between 0 and −kBarHeight.
    bar_->show();
    auto* anim = new QVariantAnimation(this);
    anim->setStartValue(hidden ? 0 : -kBarHeight);
    anim->setEndValue(hidden ? -kBarHeight : 0);
    anim->setDuration(kTransitionMs);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { bar_->move(0, v.toInt()); });
    connect(anim, &QVariantAnimation::finished, this, [this] {
        // Uses barHidden_ as it stands at the end, so a later call that flips it again decides the
        // final visibility.
        bar_->setVisible(!barHidden_);
        layoutChildren();
    });
    layoutChildren();
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

bool NavigationController::isNavigationBarHidden() const { return barHidden_; }

void NavigationController::layoutChildren() {
    // A hidden bar is parked just above the top edge, where the hide animation ends, rather than
    // only being hidden.
    bar_->setGeometry(0, barHidden_ ? -kBarHeight : 0, width(), kBarHeight);
    const QRect rect = contentRect();
    for (const auto& vc : stack_)
        if (vc) vc->setGeometry(rect);
}

void NavigationController::resizeEvent(QResizeEvent* event) {
    ViewController::resizeEvent(event);
    // A running slide has positions computed from the old width, so it is finished before the new
    // layout is applied.
    finishTransition();
    layoutChildren();
}

void NavigationController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && handleEscape()) {
        event->accept();
        return;
    }
    ViewController::keyPressEvent(event);
}

bool NavigationController::handleEscape() {
    // Counts live screens only; with just the root left, Escape goes to the base class.
    if (viewControllers().size() > 1) {
        popViewControllerAnimated(true);
        return true;
    }
    return ViewController::handleEscape();
}

void NavigationController::viewWillAppear(bool animated) {
    // Appearance is forwarded to the top screen only, because the covered screens are hidden.
    if (ViewController* top = topViewController()) top->beginAppearance(true, animated);
}
void NavigationController::viewDidAppear(bool animated) {
    if (ViewController* top = topViewController()) top->endAppearance(true, animated);
}
void NavigationController::viewWillDisappear(bool animated) {
    if (ViewController* top = topViewController()) top->beginAppearance(false, animated);
}
void NavigationController::viewDidDisappear(bool animated) {
    if (ViewController* top = topViewController()) top->endAppearance(false, animated);
}

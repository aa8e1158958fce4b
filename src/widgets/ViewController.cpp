#include "widgets/ViewController.h"

#include "lib/core/Check.h"

#include "widgets/FocusRing.h"
#include "widgets/NavigationController.h"
#include "widgets/Theme.h"
#include "widgets/WindowShell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QVariantAnimation>

namespace {
constexpr int kPresentMs = 300;

// Slides `vc` vertically inside its parent from one y to another; done runs at the end (also when not
// animated, then at once).
void slideVertically(ViewController* vc, int fromY, int toY, bool animated, std::function<void()> done) {
    if (!animated) {
        vc->move(0, toY);
        done();
        return;
    }
    vc->move(0, fromY);
    auto* anim = new QVariantAnimation(vc);
    anim->setStartValue(fromY);
    anim->setEndValue(toY);
    anim->setDuration(kPresentMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(anim, &QVariantAnimation::valueChanged, vc,
                     [vc](const QVariant& v) { vc->move(0, v.toInt()); });
    QObject::connect(anim, &QVariantAnimation::finished, vc, [done = std::move(done)] { done(); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}
}  // namespace

ViewController::ViewController(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    Theme::paint(this, QPalette::Window, &Theme::Palette::screen);
}

ViewController::~ViewController() {
    // Bar buttons may sit in a navigation bar at this moment; they belong to this screen all the same.
    delete leftButton_.data();
    delete rightButton_.data();
    if (presenting_ && presenting_->presented_ == this) presenting_->presented_ = nullptr;
}

void ViewController::viewDidLoad() {}
void ViewController::viewWillAppear(bool) {}
void ViewController::viewDidAppear(bool) {}
void ViewController::viewWillDisappear(bool) {}
void ViewController::viewDidDisappear(bool) {}

void ViewController::ensureLoaded() {
    if (loaded_) return;
    loaded_ = true;
    viewDidLoad();
    // A screen often loads when it is already on screen, and Qt leaves children made after their
    // parent was shown hidden; show those that nobody hid on purpose, as if they had been there first.
    if (isVisible()) {
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide) && !child->isWindow()) child->show();
    }
}

bool ViewController::isViewLoaded() const { return loaded_; }

QString ViewController::title() const { return title_; }

void ViewController::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    emit titleChanged(title_);
}

namespace {
void replaceButton(ViewController* owner, QPointer<QAbstractButton>& slot, QAbstractButton* button) {
    if (slot == button) return;
    if (slot) {
        // The old button stays with its screen (it may be set again), out of sight.
        slot->hide();
        slot->setParent(owner);
    }
    slot = button;
    if (button) {
        button->hide();
        button->setParent(owner);
    }
}
}  // namespace

void ViewController::setLeftBarButton(QAbstractButton* button) {
    replaceButton(this, leftButton_, button);
    emit barButtonsChanged();
}

void ViewController::setRightBarButton(QAbstractButton* button) {
    replaceButton(this, rightButton_, button);
    emit barButtonsChanged();
}

QAbstractButton* ViewController::leftBarButton() const { return leftButton_; }
QAbstractButton* ViewController::rightBarButton() const { return rightButton_; }

NavigationController* ViewController::navigationController() const { return navigationController_; }

void ViewController::setNavigationController(NavigationController* nav) { navigationController_ = nav; }

bool ViewController::allowsLandscape() const { return false; }

void ViewController::beginAppearance(bool appearing, bool animated) {
    if (appearing) {
        if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared) return;
        ensureLoaded();
        appearance_ = Appearance::Appearing;
        viewWillAppear(animated);
    } else {
        if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared) return;
        appearance_ = Appearance::Disappearing;
        viewWillDisappear(animated);
    }
}

void ViewController::endAppearance(bool appearing, bool animated) {
    if (appearing) {
        if (appearance_ != Appearance::Appearing) return;
        appearance_ = Appearance::Appeared;
        viewDidAppear(animated);
        takeFocusOnAppearance();
    } else {
        if (appearance_ != Appearance::Disappearing) return;
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(animated);
    }
}

bool ViewController::isAppeared() const {
    return appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing;
}

ViewController* ViewController::visibleViewController() { return this; }

QWidget* ViewController::initialFocusWidget() { return this; }

void ViewController::takeFocusOnAppearance() {
    ViewController* visible = visibleViewController();
    if (!visible || !visible->isVisibleTo(visible->window())) return;
    // The window's own focus child, so a window not shown or not active yet also starts on the
    // screen's choice (Qt gives it the focus when the window becomes active) instead of on whatever
    // comes first in the tab order, such as a bar button.
    QWidget* focus = visible->window()->focusWidget();
    if (focus && focus->isVisibleTo(focus->window())) {
        if (visible->isAncestorOf(focus) || focus == visible) return;
        bool inScreen = false;
        for (QWidget* w = focus; w && !inScreen; w = w->parentWidget())
            inScreen = qobject_cast<ViewController*>(w) != nullptr;
        if (!inScreen) return;
    }
    QWidget* target = visible->initialFocusWidget();
    if (target && target->isVisibleTo(target->window())) target->setFocus(Qt::OtherFocusReason);
}

ViewController* ViewController::containerViewController() {
    ViewController* vc = this;
    while (vc->navigationController_) vc = vc->navigationController_;
    return vc;
}

QWidget* ViewController::presentationHost() const {
    if (WindowShell* shell = WindowShell::instance()) return shell->contentArea();
    return const_cast<ViewController*>(this)->window();
}

void ViewController::presentViewController(ViewController* vc, bool animated, std::function<void()> completion) {
    PARCELO_CHECK(vc != nullptr, "viewControllerToPresent != nil");
    // Present from the top of the chain, so a second presentation stacks over the first.
    ViewController* presenter = containerViewController();
    while (presenter->presented_) presenter = presenter->presented_;
    ViewController* covered = presenter;

    vc->presenting_ = presenter;
    presenter->presented_ = vc;
    QWidget* host = presentationHost();
    vc->setParent(host);
    vc->setGeometry(QRect(QPoint(0, animated ? host->height() : 0), host->size()));
    vc->show();
    vc->raise();

    vc->beginAppearance(true, animated);
    covered->beginAppearance(false, animated);
    QPointer<ViewController> guardVc(vc);
    QPointer<ViewController> guardCovered(covered);
    slideVertically(vc, host->height(), 0, animated, [guardVc, guardCovered, animated, completion] {
        if (guardCovered) guardCovered->endAppearance(false, animated);
        if (guardVc) guardVc->endAppearance(true, animated);
        if (WindowShell* shell = WindowShell::instance()) shell->enforceOrientation();
        if (completion) completion();
    });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    ViewController* target = nullptr;
    ViewController* self = containerViewController();
    if (self->presented_) {
        target = self->presented_;
    } else if (self->presenting_) {
        target = self;
    }
    if (!target || target->dismissing_) return;
    target->dismissing_ = true;
    ViewController* presenter = target->presenting_;

    // Whatever the dismissed screen presented goes with it, at once.
    for (ViewController* above = target->presented_; above;) {
        ViewController* next = above->presented_;
        above->beginAppearance(false, false);
        above->endAppearance(false, false);
        above->hide();
        above->dismissing_ = true;
        above->deleteLater();
        above = next;
    }
    target->presented_ = nullptr;

    target->beginAppearance(false, animated);
    if (presenter) presenter->beginAppearance(true, animated);
    QPointer<ViewController> guardTarget(target);
    QPointer<ViewController> guardPresenter(presenter);
    const int hostHeight = target->parentWidget() ? target->parentWidget()->height() : target->height();
    slideVertically(target, target->y(), hostHeight, animated,
                    [guardTarget, guardPresenter, animated, completion] {
                        if (guardTarget) {
                            guardTarget->endAppearance(false, animated);
                            guardTarget->hide();
                            guardTarget->deleteLater();
                        }
                        if (guardPresenter) {
                            if (guardPresenter->presented_ == guardTarget) guardPresenter->presented_ = nullptr;
                            guardPresenter->endAppearance(true, animated);
                        }
                        if (WindowShell* shell = WindowShell::instance()) shell->enforceOrientation();
                        if (completion) completion();
                    });
}

ViewController* ViewController::presentedViewController() const {
    const ViewController* self = this;
    while (self->navigationController_) self = self->navigationController_;
    return self->presented_;
}

ViewController* ViewController::presentingViewController() const {
    const ViewController* self = this;
    while (self->navigationController_) self = self->navigationController_;
    return self->presenting_;
}

bool ViewController::handleEscape() {
    // Inside a stack the stack decides: it pops before it dismisses.
    if (navigationController_) return false;
    if (presentingViewController()) {
        dismissViewController(true);
        return true;
    }
    return false;
}

bool ViewController::focusNextPrevChild(bool next) {
    // Hiding asks this too, to move the focus out of the screen: then the window decides.
    // Only the screen that was itself presented: one pushed inside it leaves its bar to its stack.
    if (!presenting_ || !isVisible()) return QWidget::focusNextPrevChild(next);
    return FocusRing::cycle(this, next) || QWidget::focusNextPrevChild(next);
}

void ViewController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && handleEscape()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

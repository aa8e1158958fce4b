#pragma once

#include "widgets/Theme.h"
#include "widgets/ViewController.h"

#include <QList>
#include <QPointer>

class CustomNavigationBar;
class QVariantAnimation;

// A stack of screens under a 44-point navigation bar. Pushing slides the new screen in from the right
// over 0.3 s, popping slides it back out; the bar follows the top screen's title and buttons.
class NavigationController : public ViewController {
    Q_OBJECT
public:
    static constexpr int kBarHeight = Theme::Metrics::kBarHeight;
    static constexpr int kTransitionMs = 300;

    explicit NavigationController(ViewController* root, QWidget* parent = nullptr);
    ~NavigationController() override;

    CustomNavigationBar* navigationBar() const;
    void pushViewController(ViewController* vc, bool animated);
    // Deletes the popped screen later; answers it (still alive until the next turn of the loop).
    ViewController* popViewControllerAnimated(bool animated);
    void popToRootViewControllerAnimated(bool animated);
    ViewController* topViewController() const;
    QList<ViewController*> viewControllers() const;
    void setNavigationBarHidden(bool hidden, bool animated);
    bool isNavigationBarHidden() const;
    // True while a push or pop slides.
    bool isTransitioning() const;

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool allowsLandscape() const override;
    ViewController* visibleViewController() override;
    bool handleEscape() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void layoutChildren();
    QRect contentRect() const;
    void updateBar();
    void finishTransition();
    void transition(ViewController* from, ViewController* to, bool forward, bool animated,
                    std::function<void()> done);

    CustomNavigationBar* bar_;
    QList<QPointer<ViewController>> stack_;
    bool barHidden_ = false;
    QPointer<QVariantAnimation> transition_;
    std::function<void()> transitionDone_;
};

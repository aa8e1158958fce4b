#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class NavigationController;

// The base of every screen: a widget filling its container, with the appearance calls a screen hooks
// into, a title and bar buttons for the navigation bar, and modal presentation over the whole window.
class ViewController : public QWidget {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);
    ~ViewController() override;

    // Called once, before the first appearance (from ensureLoaded()).
    virtual void viewDidLoad();
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);
    void ensureLoaded();
    bool isViewLoaded() const;

    QString title() const;
    void setTitle(const QString& title);
    // The buttons are handed to the navigation bar, which owns them while the screen is on top.
    void setLeftBarButton(QAbstractButton* button);
    void setRightBarButton(QAbstractButton* button);
    QAbstractButton* leftBarButton() const;
    QAbstractButton* rightBarButton() const;
    // A pushed screen gets a "返回" back button unless it sets its own left button or sets this.
    bool hidesBackButton = false;

    // The navigation stack this screen is in, or nullptr.
    NavigationController* navigationController() const;

    // Modal presentation over the whole window, above every navigation bar; slides up over 0.3 s when
    // animated. The presented screen is reparented to the window and deleted after its dismissal.
    void presentViewController(ViewController* vc, bool animated, std::function<void()> completion = {});
    // Dismisses what this screen presented, or this screen itself when it is presented and presents
    // nothing. Everything presented above the dismissed screen goes with it.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const;
    ViewController* presentingViewController() const;

    // Portrait only unless a screen says otherwise; the window turns to 568 × 320 only while the
    // visible screen allows it.
    virtual bool allowsLandscape() const;

    // Appearance forwarding for containers (navigation stack, window shell): each call is delivered
    // once per transition, and viewDidLoad runs before the first viewWillAppear.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance(bool appearing, bool animated);
    bool isAppeared() const;

    // The screen a person sees inside this one (the top of a stack; the screen itself otherwise).
    virtual ViewController* visibleViewController();
    // Escape (and the desktop's "back"): a stack pops, a presented screen dismisses itself. Answers
    // whether anything happened.
    virtual bool handleEscape();
    // The outermost screen containing this one (its navigation stack, or itself).
    ViewController* containerViewController();
    // What takes the keyboard when the screen appears (the screen itself unless it says otherwise).
    virtual QWidget* initialFocusWidget();

signals:
    void titleChanged(const QString& title);
    void barButtonsChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A presented screen covers the one under it: Tab goes round its own controls only.
    bool focusNextPrevChild(bool next) override;

private:
    friend class NavigationController;
    // The keys follow what a person sees: the screen that appeared takes the focus from a screen
    // that went out of sight or lies under it, never from an alert, a sheet or a pop-up over it.
    void takeFocusOnAppearance();
    void setNavigationController(NavigationController* nav);
    QWidget* presentationHost() const;

    bool loaded_ = false;
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    Appearance appearance_ = Appearance::Disappeared;
    QString title_;
    QPointer<QAbstractButton> leftButton_;
    QPointer<QAbstractButton> rightButton_;
    QPointer<NavigationController> navigationController_;
    QPointer<ViewController> presented_;
    QPointer<ViewController> presenting_;
    bool dismissing_ = false;
};

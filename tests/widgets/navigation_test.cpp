/*
 * Tests for the navigation stack, modal presentation and the window shell, driven through gtest
 * and QTest. Screen writes every lifecycle callback and its own destruction into a shared log, so
 * tests can compare the exact order of calls. NavFixture builds a shell whose root is a navigation
 * controller holding screen "A", then clears the log. Each test pushes, pops, presents or
 * dismisses, waits for animations through settled or waitUntil, then calls flushDeletes so that
 * deferred deletions finish before QPointer guards and "deleted" entries are checked.
 */
#include "support/WidgetTestSupport.h"

#include "TestSupport.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/NavigationController.h"
#include "widgets/WindowShell.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

using namespace WidgetTest;

namespace {

// A screen that writes its appearance calls into a shared log.
class Screen : public ViewController {
public:
    // The log is held through a shared_ptr, so a screen can still write to it from its destructor
    // after the test has dropped the screen. The title is set here so the bar shows the screen's
    // name as soon as the screen is on top.
    Screen(const QString& name, std::shared_ptr<QStringList> log) : name_(name), log_(std::move(log)) {
        setTitle(name);
    }
    // The "deleted" entry is the only way the log shows that a pop or dismiss destroyed the
    // screen, not just hid it.
    ~Screen() override { log_->append(name_ + QStringLiteral(" deleted")); }
    void viewDidLoad() override { log_->append(name_ + QStringLiteral(" load")); }
    void viewWillAppear(bool) override { log_->append(name_ + QStringLiteral(" willAppear")); }
    void viewDidAppear(bool) override { log_->append(name_ + QStringLiteral(" didAppear")); }
    void viewWillDisappear(bool) override { log_->append(name_ + QStringLiteral(" willDisappear")); }
    void viewDidDisappear(bool) override { log_->append(name_ + QStringLiteral(" didDisappear")); }
    // A public flag the WindowShell test sets. It is returned by allowsLandscape, and that test
    // shows the shell turning landscape only while such a screen is up.
    bool landscape = false;
    bool allowsLandscape() const override { return landscape; }

private:
    QString name_;
    std::shared_ptr<QStringList> log_;
};

struct NavFixture {
    // Clearing after show drops A's own load and appear entries, so each test sees only the calls
    // its actions cause.
    NavFixture() {
        root = new Screen(QStringLiteral("A"), log);
        nav = new NavigationController(root);
        shell.setRootViewController(nav);
        shell.show();
        log->clear();
    }
    // Polls until no animated transition is running. It returns false if waitUntil gives up, which
    // is why callers wrap it in ASSERT_TRUE.
    bool settled() { return TestSupport::waitUntil([this] { return !nav->isTransitioning(); }); }
    // Every Screen holds its own copy of this pointer, so entries written while the shell tears
    // screens down still have a live list.
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    WindowShell shell;
    Screen* root;
    NavigationController* nav;
};

TEST(NavigationController, PushAndPopCallAppearanceInOrderAndPopDeletesTheScreen) {
    NavFixture f;
    EXPECT_EQ(f.nav->topViewController(), f.root);
    EXPECT_EQ(f.nav->navigationBar()->title(), QStringLiteral("A"));
    EXPECT_EQ(f.nav->navigationBar()->height(), NavigationController::kBarHeight);
    // The 568-tall window loses 20 for the strip and 44 for the bar, leaving 504 rows that start
    // at y 44 under the bar.
    EXPECT_EQ(f.root->geometry(), QRect(0, 44, 320, 568 - 20 - 44));

    auto* b = new Screen(QStringLiteral("B"), f.log);
    f.nav->pushViewController(b, true);
    // An animated push does not finish at once; the flag is already set when the call returns.
    EXPECT_TRUE(f.nav->isTransitioning());
    ASSERT_TRUE(f.settled());
    // The pushed screen loads first, then both "will" calls, then both "did" calls. A is only
    // hidden, with no "deleted" entry.
    EXPECT_EQ(*f.log, (QStringList{"B load", "A willDisappear", "B willAppear", "A didDisappear", "B didAppear"}));
    EXPECT_EQ(f.nav->viewControllers(), (QList<ViewController*>{f.root, b}));
    EXPECT_EQ(b->navigationController(), f.nav);
    EXPECT_EQ(b->geometry(), f.root->geometry());
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(f.root->isVisible());
    EXPECT_EQ(f.nav->navigationBar()->title(), QStringLiteral("B"));
    // A pushed screen gets the back button; pressing it pops.
    ASSERT_NE(b->leftBarButton(), nullptr);
    EXPECT_EQ(b->leftBarButton()->text(), QStringLiteral("返回"));
    EXPECT_EQ(f.nav->navigationBar()->leftButton(), b->leftBarButton());
    // Changing the top screen's title updates the bar at once, without another push.
    b->setTitle(QStringLiteral("B2"));
    EXPECT_EQ(f.nav->navigationBar()->title(), QStringLiteral("B2"));

    f.log->clear();
    QPointer<Screen> guard(b);
    QTest::mouseClick(b->leftBarButton(), Qt::LeftButton);
    ASSERT_TRUE(f.settled());
    // The popped screen is deleted later, so pending deletions must run before "B deleted" can
    // appear last and the guard can be null.
    flushDeletes();
    EXPECT_EQ(*f.log, (QStringList{"B willDisappear", "A willAppear", "B didDisappear", "A didAppear", "B deleted"}));
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(f.nav->viewControllers(), QList<ViewController*>{f.root});
    EXPECT_EQ(f.nav->navigationBar()->title(), QStringLiteral("A"));
    // Popping with only the root left returns nullptr and keeps the stack at one screen.
    EXPECT_EQ(f.nav->popViewControllerAnimated(true), nullptr) << "the root never pops";
}

// hidesBackButton stops the automatic back button. A screen that already has its own left button
// keeps it instead of getting a back button.
TEST(NavigationController, HiddenBackButtonPopToRootAndEscape) {
    NavFixture f;
    auto* b = new Screen(QStringLiteral("B"), f.log);
    b->hidesBackButton = true;
    auto* c = new Screen(QStringLiteral("C"), f.log);
    auto* own = CustomNavigationBar::textButton(QStringLiteral("完成"));
    c->setLeftBarButton(own);
    f.nav->pushViewController(b, false);
    f.nav->pushViewController(c, false);
    EXPECT_EQ(b->leftBarButton(), nullptr);
    EXPECT_EQ(c->leftBarButton(), own);
    EXPECT_EQ(f.nav->viewControllers().size(), 3);

    f.log->clear();
    QPointer<Screen> gb(b), gc(c);
    f.nav->popToRootViewControllerAnimated(true);
    ASSERT_TRUE(f.settled());
    flushDeletes();
    EXPECT_TRUE(gb.isNull());
    EXPECT_TRUE(gc.isNull());
    // Only the top screen and the root get appearance calls; B, in the middle, gets none. Just the
    // first four entries are compared, because the two "deleted" entries follow in an unchecked
    // order.
    EXPECT_EQ(f.log->mid(0, 4), (QStringList{"C willDisappear", "A willAppear", "C didDisappear", "A didAppear"}));

    auto* d = new Screen(QStringLiteral("D"), f.log);
    f.nav->pushViewController(d, false);
    // Escape sent to the shell pops the top screen D, just as the back button would.
    QTest::keyClick(&f.shell, Qt::Key_Escape);
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.nav->topViewController(), f.root);
}

TEST(ViewController, PresentAndDismissCoverTheWholeStackAndDeleteThePresentedScreen) {
    NavFixture f;
    auto* modalRoot = new Screen(QStringLiteral("M"), f.log);
    auto* modal = new NavigationController(modalRoot);
    bool presented = false;
    f.root->presentViewController(modal, true, [&] { presented = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presented; }));
    // Unlike a push, the presented screen's willAppear comes before the covered screen's
    // willDisappear.
    EXPECT_EQ(*f.log, (QStringList{"M load", "M willAppear", "A willDisappear", "A didDisappear", "M didAppear"}));
    EXPECT_EQ(f.root->presentedViewController(), modal);
    // The presentation can be asked for from the root screen or from its navigation controller.
    // The presenter recorded is the controller, not A.
    EXPECT_EQ(f.nav->presentedViewController(), modal);
    EXPECT_EQ(modalRoot->presentingViewController(), f.nav);
    // The modal is parented to the shell's content area, not to the stack, so it also covers the
    // stack's bar.
    EXPECT_EQ(modal->parentWidget(), f.shell.contentArea());
    EXPECT_EQ(modal->geometry(), f.shell.contentArea()->rect()) << "over the bar of the stack under it";
    EXPECT_EQ(f.shell.visibleViewController(), modalRoot);

    // The presented screen dismisses itself (as a Cancel button inside it would).
    f.log->clear();
    QPointer<NavigationController> guard(modal);
    bool dismissed = false;
    // Dismissing from the presented stack's own root screen is enough to remove the whole modal
    // controller.
    modalRoot->dismissViewController(true, [&] { dismissed = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return dismissed; }));
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(*f.log, (QStringList{"M willDisappear", "A willAppear", "M didDisappear", "A didAppear", "M deleted"}));
    EXPECT_EQ(f.root->presentedViewController(), nullptr);
    EXPECT_EQ(f.shell.visibleViewController(), f.root);
}

TEST(ViewController, DismissingAScreenTakesWhatItPresentedAlong) {
    NavFixture f;
    auto* first = new Screen(QStringLiteral("P1"), f.log);
    auto* second = new Screen(QStringLiteral("P2"), f.log);
    f.root->presentViewController(first, false);
    first->presentViewController(second, false);
    EXPECT_EQ(f.shell.topPresentedViewController(), second);
    QPointer<Screen> g1(first), g2(second);
    // Dismissing from the first presenter also removes everything presented above it, here both P1
    // and P2.
    f.root->dismissViewController(false);
    flushDeletes();
    EXPECT_TRUE(g1.isNull());
    EXPECT_TRUE(g2.isNull());
    // With nothing presented, the top presented controller falls back to the root navigation
    // controller.
    EXPECT_EQ(f.shell.topPresentedViewController(), f.nav);
    // Escape dismisses a presented screen that has nothing to pop.
    auto* third = new Screen(QStringLiteral("P3"), f.log);
    QPointer<Screen> g3(third);
    f.root->presentViewController(third, false);
    QTest::keyClick(&f.shell, Qt::Key_Escape);
    // The deletion is deferred, so flushDeletes runs on each poll until the guard goes null.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        flushDeletes();
        return g3.isNull();
    }));
}

TEST(ViewController, EscapeInsideAPresentedStackPopsBeforeItDismisses) {
    NavFixture f;
    auto* m = new Screen(QStringLiteral("M"), f.log);
    auto* modal = new NavigationController(m);
    f.root->presentViewController(modal, false);
    auto* n = new Screen(QStringLiteral("N"), f.log);
    modal->pushViewController(n, false);
    QPointer<NavigationController> guard(modal);
    // The key goes to N itself. Because the modal stack still has something to pop, Escape pops N
    // and the modal stays presented.
    QTest::keyClick(n, Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !modal->isTransitioning(); }));
    EXPECT_EQ(modal->topViewController(), m);
    EXPECT_EQ(f.root->presentedViewController(), modal);
    // With only M left in the modal stack, Escape dismisses the whole modal controller instead.
    QTest::keyClick(m, Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        flushDeletes();
        return guard.isNull();
    }));
    EXPECT_EQ(f.root->presentedViewController(), nullptr);
}

TEST(WindowShell, PhoneSizeLandscapeOnlyWhileAllowedAndBadgeInTheTitle) {
    NavFixture f;
    EXPECT_EQ(f.shell.size(), QSize(320, 568));
    EXPECT_EQ(WindowShell::instance(), &f.shell);
    auto* viewer = new Screen(QStringLiteral("V"), f.log);
    viewer->landscape = true;
    f.root->presentViewController(viewer, false);
    // The switch to landscape is taken while the presented viewer allows landscape. Its size is
    // 568 × 300, which is 20 less than the window height.
    f.shell.setLandscape(true);
    EXPECT_EQ(f.shell.size(), QSize(568, 320));
    EXPECT_EQ(viewer->size(), QSize(568, 300));
    viewer->dismissViewController(false);
    // Dismissing the viewer leaves only the portrait-only root, so the shell returns to 320 × 568.
    EXPECT_EQ(f.shell.size(), QSize(320, 568)) << "the list is portrait only";

    f.shell.setBadge(3);
    // A positive badge is added to the window title in parentheses, and zero removes it.
    EXPECT_EQ(f.shell.windowTitle(), QStringLiteral("OrvixParcelo (3)"));
    f.shell.setBadge(0);
    EXPECT_EQ(f.shell.windowTitle(), QStringLiteral("OrvixParcelo"));

    // Replacing the root deletes the old one.
    QPointer<NavigationController> old(f.nav);
    // Setting a new root deletes the old navigation controller, observed through its guard after
    // flushDeletes.
    f.shell.setRootViewController(new Screen(QStringLiteral("R"), f.log));
    flushDeletes();
    EXPECT_TRUE(old.isNull());
}

}  // namespace

/*
 * Drives AlertView and ActionSheet through real clicks, key presses and their click hooks inside a
 * shown WindowShell, and checks what each one reports to its delegate. Answers records every
 * delegate call as a (sender, index) pair in a shared vector, so the record can still be read
 * after a test deletes the Answers itself. Each case builds its own ShellFixture, so visibleAlert
 * and visibleSheet look at a window with no layer left over from an earlier case. The tests expect
 * a tapped layer to stop being the visible one at once, and to be gone only after flushDeletes has
 * run the pending deletions.
 */
#include "support/WidgetTestSupport.h"

#include "TestSupport.h"
#include "widgets/ActionSheet.h"
#include "widgets/AlertView.h"
#include "widgets/WindowShell.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPointer>
#include <QTest>
#include <QTextBrowser>

using namespace WidgetTest;

namespace {

// The vector sits behind a shared_ptr so that a test can keep its own copy of the pointer and read
// the calls after deleting this Answers, as both destroyed-delegate tests do.
class Answers : public QObject, public AlertViewDelegate, public ActionSheetDelegate {
public:
    std::shared_ptr<std::vector<std::pair<QObject*, int>>> calls = std::make_shared<std::vector<std::pair<QObject*, int>>>();
    void alertView(AlertView* alert, int index) override { calls->emplace_back(alert, index); }
    void actionSheet(ActionSheet* sheet, int index) override { calls->emplace_back(sheet, index); }
};

// Shows the shell as soon as it is built, so every alert or sheet made afterwards has a visible
// window; a fresh one per loop pass keeps the cases apart.
struct ShellFixture {
    ShellFixture() { shell.show(); }
    WindowShell shell;
};

// cancel is the cancel index given to AlertView, -1 for none; clicked is both the button the case
// clicks and the index the delegate must then receive.
struct AlertCase {
    QStringList buttons;
    int cancel;
    int clicked;
};

TEST(AlertView, TellsTheDelegateTheIndexOfTheTappedButtonInTheGivenOrder) {
    // The four cases: cancel last with the other button clicked, cancel last and clicked, a lone
    // button with no cancel, and three buttons with cancel first and the last one clicked.
    for (const AlertCase& c : {AlertCase{{QStringLiteral("确认"), QStringLiteral("取消")}, 1, 0},
                               AlertCase{{QStringLiteral("确认"), QStringLiteral("取消")}, 1, 1},
                               AlertCase{{QStringLiteral("确定")}, -1, 0},
                               AlertCase{{QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")}, 0, 2}}) {
        ShellFixture f;
        Answers answers;
        auto* alert = new AlertView(QString(), QStringLiteral("确认删除本条消息？"), &answers, c.buttons, c.cancel);
        alert->setTag(7);
        alert->show();
        ASSERT_EQ(AlertView::visibleAlert(&f.shell), alert);
        EXPECT_EQ(alert->numberOfButtons(), c.buttons.size());
        for (int i = 0; i < c.buttons.size(); ++i) EXPECT_EQ(alert->buttonTitleAtIndex(i), c.buttons[i]);
        EXPECT_EQ(alert->cancelButtonIndex(), c.cancel);
        EXPECT_EQ(alert->card()->width(), AlertView::kCardWidth);
        // The alert's own geometry must cover the whole shell, not only its fixed-width card, so
        // the check is against the full window rect.
        EXPECT_TRUE(alert->geometry().contains(f.shell.rect()));

        // A real click on the button widget, not the test hook.
        QPointer<AlertView> guard(alert);
        // The guard above is taken before the click because the alert deletes itself after the
        // tap; from here on the raw pointer is only compared, never dereferenced.
        QTest::mouseClick(alert->buttonAtIndex(c.clicked), Qt::LeftButton);
        ASSERT_EQ(answers.calls->size(), 1u);
        EXPECT_EQ(answers.calls->at(0).first, alert);
        EXPECT_EQ(answers.calls->at(0).second, c.clicked);
        // The alert stops being the visible one right after the tap, before its deletion has run.
        EXPECT_EQ(AlertView::visibleAlert(&f.shell), nullptr);
        flushDeletes();
        EXPECT_TRUE(guard.isNull()) << "the alert deletes itself after the tap";
    }
}

TEST(AlertView, EscapeTapsTheCancelButtonAndOnlyWhenThereIsOne) {
    ShellFixture f;
    Answers answers;
    auto* alert = new AlertView(QStringLiteral("提示"), QStringLiteral("请配置您的邮箱"), &answers,
                                {QStringLiteral("好"), QStringLiteral("取消")}, 1);
    alert->show();
    // Cancel index 1, so Escape on the alert reports index 1.
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_EQ(answers.calls->size(), 1u);
    EXPECT_EQ(answers.calls->at(0).second, 1);

    // Built without a cancel index: the count staying at 1 and the alert staying visible show that
    // Escape did nothing.
    auto* noCancel = new AlertView(QString(), QStringLiteral("无法发送短信"), &answers, {QStringLiteral("确定")});
    noCancel->show();
    QTest::keyClick(noCancel, Qt::Key_Escape);
    EXPECT_EQ(answers.calls->size(), 1u);
    EXPECT_EQ(AlertView::visibleAlert(&f.shell), noCancel);
    // Escape reaching the window (nothing focused inside) acts on the alert as well.
    auto* third = new AlertView(QString(), QStringLiteral("m"), &answers, {QStringLiteral("a"), QStringLiteral("b")}, 0);
    third->show();
    // The key goes to the shell, not the alert, and is still expected to reach the cancel button
    // (index 0) of the alert shown last.
    QTest::keyClick(&f.shell, Qt::Key_Escape);
    ASSERT_EQ(answers.calls->size(), 2u);
    EXPECT_EQ(answers.calls->at(1).first, third);
    EXPECT_EQ(answers.calls->at(1).second, 0);

    // A cancel button that does more than cancel (it closes the client) is not Escape's, by either path.
    auto* binding = new AlertView(QStringLiteral("用户协议"), QString(), &answers,
                                  {QStringLiteral("同意"), QStringLiteral("不同意")}, 1);
    // With this off, neither the key on the alert nor the key on the shell reaches the delegate:
    // the count stays at 2 and the alert stays up.
    binding->setEscapeTapsCancel(false);
    binding->show();
    QTest::keyClick(binding, Qt::Key_Escape);
    QTest::keyClick(&f.shell, Qt::Key_Escape);
    EXPECT_EQ(answers.calls->size(), 2u);
    EXPECT_EQ(AlertView::visibleAlert(&f.shell), binding);
}

TEST(AlertView, ADelegateDestroyedBeforeTheTapIsNotCalled) {
    ShellFixture f;
    auto* answers = new Answers;
    // A copy of the shared vector, kept so the calls can be checked after answers is deleted
    // below.
    auto calls = answers->calls;
    auto* alert = new AlertView(QString(), QStringLiteral("m"), answers, {QStringLiteral("确认"), QStringLiteral("取消")}, 1);
    alert->show();
    delete answers;
    QPointer<AlertView> guard(alert);
    // The click hook instead of a real click; with its delegate gone the alert must still go away
    // and call nothing.
    alert->clickButtonAtIndex(0);
    EXPECT_TRUE(calls->empty());
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
}

// 400 repeated paragraphs make the browser want far more height than the window has, so the card
// is bounded by the 80% cap; the check for more than half shows it did grow.
TEST(AlertView, TheAccessoryGrowsTheCardUpToEightyPercentOfTheWindow) {
    ShellFixture f;
    auto* alert = new AlertView(QStringLiteral("用户协议"), QString(), nullptr,
                                {QStringLiteral("拒绝"), QStringLiteral("同意")}, 0);
    auto* browser = new QTextBrowser;
    browser->setHtml(QString(QStringLiteral("<p>条款</p>")).repeated(400));
    alert->setAccessoryWidget(browser);
    alert->show();
    EXPECT_EQ(alert->accessoryWidget(), browser);
    EXPECT_LE(alert->card()->height(), int(f.shell.height() * 0.8));
    EXPECT_GT(alert->card()->height(), f.shell.height() / 2);
    EXPECT_TRUE(browser->isVisible());
    EXPECT_GT(browser->height(), 100);
    // Passing a null delegate at construction is allowed.
    alert->clickButtonAtIndex(1);  // no delegate: nothing to tell, still goes away
    EXPECT_EQ(AlertView::visibleAlert(&f.shell), nullptr);
}

TEST(ActionSheet, OtherButtonsCountFromZeroAndCancelIsLast) {
    struct Case {
        const char* how;
        int expected;
    };
    // The sheet has two other buttons, so they are 0 and 1 and cancel comes after them as 2;
    // Escape and a click outside the panel both count as cancel.
    for (const Case c : {Case{"button0", 0}, Case{"button1", 1}, Case{"cancel", 2}, Case{"escape", 2},
                         Case{"outside", 2}}) {
        ShellFixture f;
        Answers answers;
        auto* sheet = new ActionSheet(QStringLiteral("请选择需要的操作"), &answers, QStringLiteral("取消"),
                                      {QStringLiteral("短信转发"), QStringLiteral("邮件转发")});
        sheet->showInView(f.shell.contentArea());
        ASSERT_EQ(ActionSheet::visibleSheet(&f.shell), sheet);
        EXPECT_EQ(sheet->cancelButtonIndex(), 2);
        EXPECT_EQ(sheet->buttonTitleAtIndex(0), QStringLiteral("短信转发"));
        EXPECT_EQ(sheet->buttonTitleAtIndex(2), QStringLiteral("取消"));
        // Waits for the panel to finish sliding in: its bottom row reaches height - 1, since
        // QRect::bottom is top + height - 1.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return sheet->panel()->geometry().bottom() == f.shell.height() - 1; }));
        const std::string how = c.how;
        if (how == "escape") {
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else if (how == "outside") {
            // A point near the top of the sheet, away from the panel at its bottom edge.
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(160, 40));
        } else {
            const QString title = how == "cancel" ? QStringLiteral("取消")
                                  : how == "button0" ? QStringLiteral("短信转发")
                                                     : QStringLiteral("邮件转发");
            // Finds the button by its title among every button inside the sheet; if two matched,
            // the last would win.
            QAbstractButton* button = nullptr;
            for (auto* b : sheet->findChildren<QAbstractButton*>())
                if (b->text() == title) button = b;
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_EQ(answers.calls->size(), 1u) << c.how;
        EXPECT_EQ(answers.calls->at(0).second, c.expected) << c.how;
        EXPECT_EQ(ActionSheet::visibleSheet(&f.shell), nullptr);
    }
}

TEST(ActionSheet, ADelegateDestroyedBeforeTheTapIsNotCalled) {
    ShellFixture f;
    auto* answers = new Answers;
    auto calls = answers->calls;
    auto* sheet = new ActionSheet(QString(), answers, QStringLiteral("取消"), {QStringLiteral("a")});
    // Shown on the shell itself here, not on its content area as in the test above.
    sheet->showInView(&f.shell);
    QPointer<ActionSheet> guard(sheet);
    delete answers;
    sheet->clickButtonAtIndex(0);
    // Index 1 is the cancel button of a sheet with one other button.
    sheet->clickButtonAtIndex(1);  // a second tap on a sheet on its way out changes nothing
    EXPECT_TRUE(calls->empty());
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
}

}  // namespace

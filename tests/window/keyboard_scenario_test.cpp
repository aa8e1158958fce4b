// The window client driven by keys alone, offscreen, against the reference service: the list's
// shortcuts from wherever the focus is, Delete and Enter on a message, the settings walked by Tab and
// left by Escape, the guide paged by the arrows, and the keys listed where a person looks for them.
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/GuideViewController.h"
#include "view/MessageView/FileDownloadCell.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/MessageView/MessagePageView.h"
#include "view/MessageView/MessageViewCell.h"
#include "view/Settings/AboutViewController.h"
#include "view/Settings/ConfigRowView.h"
#include "view/Settings/ConfigViewController.h"
#include "view/Settings/FeedbackViewController.h"
#include "view/Settings/SwitchButton.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/FocusRing.h"
#include "widgets/NavigationController.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Sends one click of the key to whichever widget holds the focus right now, so each test drives
// the real focus chain instead of picking a target. With no focused widget the assertion records a
// fatal failure and returns from this helper only, so the calling test goes on to its next step.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the focus";
    QTest::keyClick(focus, key, modifiers);
}

// Adds the keyboard helpers to WindowFixture. Most of them poll instead of checking once, because
// presentations, dismissals and focus changes settle over later turns of the event loop.
class KeyboardTest : public WindowFixture {
protected:
    // The window started against the service with `texts` messages (newest first in the list).
    void start(ReferenceServiceProcess& service, const QStringList& texts) {
        // A port of 0 is taken as the reference service not having started.
        ASSERT_NE(service.port(), 0);
        launch(service.host());
        // QApplication::focusWidget is null unless a window is active, and press needs it, so keys
        // are only sent once the window has been activated.
        ASSERT_TRUE(QTest::qWaitForWindowActive(app_->window()));
        // Each text is sent in turn and must get a nonzero answer. The last text is the newest, so
        // it ends up in row 0.
        for (const QString& text : texts) ASSERT_NE(service.sendText(User::defaultUser()->toid(), text), 0);
        if (!texts.isEmpty()) {
            list_->refresh();
            // Waits for the row count first and then for loading to end, because the rows can
            // appear before the loading flag clears.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == texts.size(); }, 20s));
            ASSERT_TRUE(TestSupport::waitUntil([&] { return !list_->isLoadingMessage(); }, 20s));
        }
    }
    // True once nothing is presented over the list and the list view itself is showing, within 10
    // seconds.
    bool listInFront() {
        return TestSupport::waitUntil(
            [&] { return !list_->presentedViewController() && list_->inMessageListView(); }, 10s);
    }
    NavigationController* presentedStack() const {
        return qobject_cast<NavigationController*>(list_->presentedViewController());
    }
    // Looks for a visible file dialog among the window's children. A rejected dialog hides, so it
    // no longer counts.
    QFileDialog* openDialog() const {
        for (QFileDialog* dialog : app_->window()->findChildren<QFileDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }
};

// One row of the shortcut table. The name labels the SCOPED_TRACE so a failure shows which key and
// which starting focus broke.
struct ShortcutCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool fromBar;  // the focus on the bar's settings button instead of the list
};

TEST_F(KeyboardTest, TheListsShortcutsWorkWhereverTheFocusIs) {
    ReferenceServiceProcess service;
    start(service, {QStringLiteral("第一条")});
    // The list has the keys as soon as it shows.
    EXPECT_EQ(QApplication::focusWidget(), list_->tableView());

    // Each shortcut is tried twice, once from the list and once from the bar's settings button,
    // which is what "wherever the focus is" covers.
    const ShortcutCase cases[] = {
        {"F5 refreshes", Qt::Key_F5, Qt::NoModifier, false},
        {"F5 from the bar", Qt::Key_F5, Qt::NoModifier, true},
        {"Ctrl+, opens the settings", Qt::Key_Comma, Qt::ControlModifier, false},
        {"Ctrl+, from the bar", Qt::Key_Comma, Qt::ControlModifier, true},
        {"Ctrl+O picks a photo to send", Qt::Key_O, Qt::ControlModifier, false},
        {"Ctrl+O from the bar", Qt::Key_O, Qt::ControlModifier, true},
    };
    for (const ShortcutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with the list in front and the focus on the table, so a settings
        // screen or dialog left by an earlier case cannot change the result.
        ASSERT_TRUE(listInFront());
        list_->tableView()->setFocus(Qt::OtherFocusReason);
        if (c.fromBar) {
            QAbstractButton* config = list_->leftBarButton();
            // At most six Tabs. If the settings button is not reached by then, the assertion below
            // fails.
            for (int i = 0; i < 6 && QApplication::focusWidget() != config; ++i) press(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), config) << "Tab never reached the settings button";
            EXPECT_TRUE(FocusRing::isVisible(config));
        }
        // The spy is made before the key press so that a refresh ending quickly is still recorded.
        QSignalSpy refreshed(list_, &MessageListViewController::refreshEnded);
        press(c.key, c.modifiers);
        if (c.key == Qt::Key_F5) {
            // wait only sees emissions that happen while it runs. The count check covers a refresh
            // that already ended during the key press.
            ASSERT_TRUE(refreshed.wait(20000) || refreshed.count() > 0);
            EXPECT_EQ(refreshed.first().at(0).toInt(), 0) << "the pull reached the service";
        } else if (c.key == Qt::Key_Comma) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return presentedStack() != nullptr; }, 5s));
            ASSERT_TRUE(qobject_cast<ConfigViewController*>(presentedStack()->topViewController()));
            // Escape takes the settings away again, and the list has the keys back.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return !presentedStack()->isTransitioning(); }, 5s));
            // Escape is sent only after the push has settled, so it reaches the settings screen
            // and not one still moving in.
            TestSupport::spin(400ms);
            press(Qt::Key_Escape);
            ASSERT_TRUE(listInFront());
            TestSupport::spin(400ms);
            EXPECT_EQ(QApplication::focusWidget(), list_->tableView());
        } else {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return openDialog() != nullptr; }, 5s));
            EXPECT_EQ(openDialog()->windowTitle(), QStringLiteral("选择照片"));
            openDialog()->reject();
            // The dialog was a window of its own: the keys come back with the main window.
            app_->window()->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(app_->window()));
        }
    }
    // Under the settings the list's keys are not the list's: Ctrl+O there opens nothing.
    list_->onConfig();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return presentedStack() != nullptr; }, 5s));
    TestSupport::spin(400ms);
    // This is a negative check. The spin below gives a dialog time to appear before the test
    // asserts that none did.
    press(Qt::Key_O, Qt::ControlModifier);
    TestSupport::spin(200ms);
    EXPECT_EQ(openDialog(), nullptr);
}

TEST_F(KeyboardTest, DeleteThenEnterDeletesTheCurrentMessageAsTheSwipeDoes) {
    ReferenceServiceProcess service;
    start(service, {QStringLiteral("旧的"), QStringLiteral("中间"), QStringLiteral("新的")});
    ASSERT_EQ(QApplication::focusWidget(), list_->tableView());
    TableView* table = list_->tableView();
    // Down to the second message; Delete slides its card and shows the red button, Escape puts it back.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(table->currentRow(), 1);
    EXPECT_TRUE(table->currentRowFrame()->isVisible());
    // Delete marks the same row on both the table and the controller; Escape clears only the
    // table's mark here.
    press(Qt::Key_Delete);
    EXPECT_EQ(table->deleteButtonRow(), 1);
    EXPECT_EQ(list_->deleteIndexPath(), 1);
    press(Qt::Key_Escape);
    EXPECT_EQ(table->deleteButtonRow(), -1);
    EXPECT_EQ(rows(), 3);
    EXPECT_TRUE(listInFront()) << "Escape on the list's question leaves the list where it is";

    // Delete and then Return confirm the removal of "中间", which leaves "新的" at row 0 and "旧的" at
    // row 1.
    press(Qt::Key_Delete);
    press(Qt::Key_Return);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 2; }, 5s));
    FetchedResultsController* frc = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    EXPECT_EQ(frc->objectAtIndex(0)->content(), QStringLiteral("新的"));
    EXPECT_EQ(frc->objectAtIndex(1)->content(), QStringLiteral("旧的"));
    // The keys go on from the row that took its place.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !table->isAnimatingUpdates(); }, 5s));
    EXPECT_EQ(table->currentRow(), 1);
    press(Qt::Key_Delete);
    press(Qt::Key_Enter);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 1; }, 5s));
    EXPECT_EQ(frc->objectAtIndex(0)->content(), QStringLiteral("新的"));
}

TEST_F(KeyboardTest, EnterOnAFileMessageDownloadsIt) {
    ReferenceServiceProcess service;
    start(service, {});
    // A 20000-byte file is sent, so the message carries an enclosure that starts in the Waiting
    // arrangement and has to be fetched.
    const QByteArray data(20000, 'x');
    ASSERT_NE(service.sendFile(User::defaultUser()->toid(), QString(), QStringLiteral("notes.txt"), data), 0);
    list_->refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 1 && !list_->isLoadingMessage(); }, 20s));
    // Gives the table time to build the row's cell before cellForRow is asked for it.
    TestSupport::spin(300ms);
    auto* cell = qobject_cast<MessageViewCell*>(list_->tableView()->cellForRow(0));
    ASSERT_NE(cell, nullptr);
    FileDownloadCell* panel = cell->msgView()->downloadPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->arrangement(), FileDownloadCell::Arrangement::Waiting);
    list_->tableView()->setFocus(Qt::OtherFocusReason);
    // The first Down makes row 0 current, so Return acts on the only message.
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    Enclosure* file = CoredataMgr::shareCoreDataMgr()->frcForMessages()->objectAtIndex(0)->enclosure();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return file->isDownloaded(); }, 20s));
    EXPECT_EQ(panel->arrangement(), FileDownloadCell::Arrangement::Downloaded);
}

TEST_F(KeyboardTest, TheSettingsAreWalkedByTabAndLeftByEscape) {
    ReferenceServiceProcess service;
    start(service, {});
    press(Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return presentedStack() != nullptr && !presentedStack()->isTransitioning(); }, 5s));
    TestSupport::spin(400ms);
    auto* config = qobject_cast<ConfigViewController*>(presentedStack()->topViewController());
    ASSERT_NE(config, nullptr);
    // The focus may sit on the settings view itself or on any widget inside it.
    EXPECT_TRUE(config->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == config)
        << "the settings took the keys when they showed";

    // Every row and the switch are reached by Tab; the bar's back button too.
    QSet<QWidget*> reached;
    // Twenty Tabs collect the focus stops. The set drops repeats, so the loop may wrap around the
    // chain, and twenty must be more than the number of stops for every one to be seen.
    for (int i = 0; i < 20; ++i) {
        press(Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    for (int row = 0; row < ConfigViewController::RowCount; ++row)
        EXPECT_TRUE(reached.contains(config->rowView(ConfigViewController::Row(row)))) << "row " << row;
    EXPECT_TRUE(reached.contains(config->rowView(ConfigViewController::AutostartRow)->switchButton()));
    EXPECT_TRUE(reached.contains(config->leftBarButton())) << "the back button";

    // Enter on "关于OrvixParcelo" opens the about screen; Escape goes back, then closes the settings.
    ConfigRowView* aboutRow = config->rowView(ConfigViewController::AboutRow);
    // The loop is bounded so that a missing row fails the assertion instead of looping forever.
    for (int i = 0; i < 20 && QApplication::focusWidget() != aboutRow; ++i) press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), aboutRow);
    press(Qt::Key_Return);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return qobject_cast<AboutViewController*>(presentedStack()->topViewController()) &&
                   !presentedStack()->isTransitioning();
        },
        5s));
    press(Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return presentedStack()->topViewController() == config && !presentedStack()->isTransitioning();
        },
        5s));

    // The feedback form: Tab goes on from the remark to the contact kind and field, and back to the bar.
    ConfigRowView* feedbackRow = config->rowView(ConfigViewController::FeedbackRow);
    feedbackRow->setFocus(Qt::OtherFocusReason);
    // Space on a focused row opens it, as Return opened the about row above.
    press(Qt::Key_Space);
    FeedbackViewController* feedback = nullptr;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            feedback = qobject_cast<FeedbackViewController*>(presentedStack()->topViewController());
            return feedback && !presentedStack()->isTransitioning();
        },
        5s));
    feedback->textView()->setFocus(Qt::OtherFocusReason);
    // The remark gets text before tabbing, so the check below can tell focus moving on from a tab
    // character typed into the field.
    QTest::keyClicks(feedback->textView(), QStringLiteral("works well"));
    QSet<QWidget*> formStops;
    for (int i = 0; i < 10; ++i) {
        press(Qt::Key_Tab);
        formStops.insert(QApplication::focusWidget());
    }
    EXPECT_EQ(feedback->textView()->toPlainText(), QStringLiteral("works well"))
        << "Tab typed into the remark";
    EXPECT_TRUE(formStops.contains(feedback->contactButton()));
    EXPECT_TRUE(formStops.contains(feedback->contactField()));
    EXPECT_TRUE(formStops.contains(feedback->leftBarButton())) << "the back button";
    EXPECT_TRUE(formStops.contains(feedback->rightBarButton())) << "the send button";
    // The first Escape pops the feedback form back to the settings; the second closes the settings
    // and returns to the list.
    press(Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return presentedStack()->topViewController() == config && !presentedStack()->isTransitioning();
        },
        5s));
    press(Qt::Key_Escape);
    ASSERT_TRUE(listInFront());
    EXPECT_NE(app_->window(), nullptr) << "Escape never ends the program";
}

struct PageCase {
    const char* name;
    std::vector<Qt::Key> keys;
    int page;
};

// Each case builds a fresh shell and guide, so every key sequence starts on page 0. Three Rights
// stop at page 2, and Left on page 0 stays there, so paging is clamped at both ends.
TEST(GuideKeyboard, TheArrowsAndPageKeysPageTheGuide) {
    const PageCase cases[] = {
        {"Right", {Qt::Key_Right}, 1},
        {"Page Down", {Qt::Key_PageDown}, 1},
        {"past the last page", {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}, 2},
        {"Left comes back", {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}, 1},
        {"Page Up comes back", {Qt::Key_PageDown, Qt::Key_PageUp}, 0},
        {"Left on the first page stays", {Qt::Key_Left}, 0},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        WindowShell shell;
        auto* guide = new GuideViewController(1);
        shell.setRootViewController(guide);
        shell.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&shell));
        // Without a focused widget, press would fail, so the test waits until the shell has handed
        // the focus to some widget.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return QApplication::focusWidget() != nullptr; }));
        for (Qt::Key key : c.keys) press(key);
        EXPECT_EQ(guide->currentPage(), c.page);
    }
}

TEST(AboutKeys, TheAboutScreenListsTheKeysAndTheButtonsNameTheirs) {
    AboutViewController about;
    // The controller is loaded explicitly, so its label exists without the controller being shown.
    about.ensureLoaded();
    const QString text = about.keysLabel()->text();
    const std::pair<const char*, const char*> expected[] = {
        {"F5", "刷新消息"},         {"Ctrl+,", "打开设置"},  {"Ctrl+O", "发送照片"},
        {"Ctrl+C", "复制当前消息"}, {"Del", "删除当前消息"}, {"Enter", "打开或下载当前消息"},
        {"Esc", "返回或取消"},
    };
    for (const auto& [key, action] : expected) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(key))) << key;
        EXPECT_TRUE(text.contains(QString::fromUtf8(action))) << action;
    }
    // Seven pairs are expected. An equal count means the about screen lists no key beyond these.
    EXPECT_EQ(AboutViewController::keys().size(), std::size(expected));
    // The list's own keys are the ones it answers to.
    EXPECT_EQ(MessageListViewController::refreshKey(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(MessageListViewController::settingsKey().toString(), QStringLiteral("Ctrl+,"));
    EXPECT_EQ(MessageListViewController::sendPhotoKey().toString(), QStringLiteral("Ctrl+O"));
}

TEST_F(KeyboardTest, TheBarButtonsTooltipsNameTheirKeys) {
    ReferenceServiceProcess service;
    start(service, {});
    // Each tooltip carries the same key text that the about screen lists for its action.
    EXPECT_EQ(list_->leftBarButton()->toolTip(), QStringLiteral("设置 (Ctrl+,)"));
    EXPECT_EQ(list_->rightBarButton()->toolTip(), QStringLiteral("发送照片到电脑 (Ctrl+O)"));
}

}  // namespace

// The keyboard through the real widgets: the list's current row and its frame, Delete and Enter on a
// row, the buttons of alerts, sheets, pop-ups and the navigation bar reached by Tab and pressed by
// Space and Enter, the focus ring only after keys, and the focus given back when a layer goes.
#include "support/WidgetTestSupport.h"

#include "TestSupport.h"
#include "widgets/ActionSheet.h"
#include "widgets/AlertView.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/FocusRing.h"
#include "widgets/ImageButton.h"
#include "widgets/NavigationController.h"
#include "widgets/OutcomeOverlay.h"
#include "widgets/PopTipView.h"
#include "widgets/WindowShell.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

using namespace WidgetTest;

namespace {

// A 504-point view of 44-point rows shows 11 whole rows and part of a twelfth, since 504 / 44 is
// about 11.5.
constexpr int kWidth = 320;
constexpr int kHeight = 504;
constexpr int kRow = 44;

// Keys go where a person's keys go: to the widget that has the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // ASSERT in a void helper returns from press only; the calling test goes on and fails on its
    // own later checks.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the focus";
    QTest::keyClick(focus, key, modifiers);
}

// Keys reach only an active window, so each test shows and activates first; false when it never
// became active.
bool activate(QWidget* window) {
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

struct TableFixture {
    // Kinetic scrolling is off so each key's scroll can be compared right after the key.
    explicit TableFixture(int rows) : list(rows) {
        table.resize(kWidth, kHeight);
        table.estimatedRowHeight = kRow;
        table.setKineticScrollingEnabled(false);
        table.setDataSource(&list);
        table.setDelegate(&list);
        // Every row can be edited, so Delete can offer the delete button on any row.
        list.editable = [](int) { return true; };
        table.reloadData();
    }
    // False when the window did not activate or the table did not take the focus; callers ASSERT
    // on it.
    bool start() {
        if (!activate(&table)) return false;
        table.setFocus(Qt::OtherFocusReason);
        return table.hasFocus();
    }
    // Whether the whole current row lies inside the view.
    bool currentRowInView() const {
        // The row's rect in the table's coordinates; bottom < height because QRect::bottom is top
        // + height - 1.
        const QRect r = table.rectForRow(table.currentRow());
        return r.top() >= 0 && r.bottom() < table.height();
    }
    ScriptedList list;
    TableView table;
};

struct NavigationCase {
    const char* name;
    std::vector<Qt::Key> keys;
    int current;
    double offset;  // -1: any offset that shows the row
};

TEST(TableKeyboard, TheKeysMoveTheCurrentRowAndKeepItInView) {
    // 30 rows of 44 points in a 504-point view: 11 rows and a part show; the last offset is 816.
    const double last = 30 * kRow - kHeight;
    // Fifteen Downs reach row 14, since the first Down lands on row 0; its bottom is at 15 * 44 =
    // 660, so the least offset that shows it whole is 660 - 504 = 156. End then Up gives row 28
    // and Page Down clamps at 29; Down twice gives row 1 and Page Up clamps at 0.
    const NavigationCase cases[] = {
        {"Down starts at the first row in view", {Qt::Key_Down}, 0, 0},
        {"Down steps", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, 2, 0},
        {"Up stops at the first row", {Qt::Key_Down, Qt::Key_Up, Qt::Key_Up}, 0, 0},
        {"Down past the view scrolls the row in", std::vector<Qt::Key>(15, Qt::Key_Down), 14,
         15 * kRow - kHeight},
        {"End goes to the last row", {Qt::Key_End}, 29, last},
        {"Home goes back to the first", {Qt::Key_End, Qt::Key_Home}, 0, 0},
        {"Page Down moves a screen", {Qt::Key_PageDown}, 11, -1},
        {"Page Down twice", {Qt::Key_PageDown, Qt::Key_PageDown}, 22, -1},
        {"Page Up moves a screen back", {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp}, 10, -1},
        {"Page Down at the end still reaches the last row",
         {Qt::Key_End, Qt::Key_Up, Qt::Key_PageDown},
         29,
         last},
        {"Page Up at the top reaches the first row", {Qt::Key_Down, Qt::Key_Down, Qt::Key_PageUp}, 0, 0},
    };
    for (const NavigationCase& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f(30);
        ASSERT_TRUE(f.start());
        for (Qt::Key key : c.keys) press(key);
        EXPECT_EQ(f.table.currentRow(), c.current);
        EXPECT_TRUE(f.currentRowInView())
            << "row " << f.table.currentRow() << " at " << f.table.rectForRow(f.table.currentRow()).top();
        // For the Page cases only the row being in view is checked, not an exact offset.
        if (c.offset >= 0) {
            EXPECT_DOUBLE_EQ(f.table.contentOffset().y(), c.offset);
        }
        // The list's log records its delegate calls, so an empty log means no row was selected or
        // edited.
        EXPECT_TRUE(f.list.log->isEmpty()) << "moving selects or edits nothing";
    }
}

TEST(TableKeyboard, TheCurrentRowIsFramedOnlyWhileWalkedByKeyboard) {
    TableFixture f(30);
    ASSERT_TRUE(f.start());
    // Made current by the program (a message shown from a notification): no frame.
    f.table.setCurrentRow(3);
    const QImage quiet = f.table.grab().toImage();
    EXPECT_FALSE(f.table.currentRowFrame()->isVisible());

    press(Qt::Key_Down);
    ASSERT_EQ(f.table.currentRow(), 4);
    ASSERT_TRUE(f.table.currentRowFrame()->isVisible());
    const QRect row = f.table.rectForRow(4);
    EXPECT_TRUE(row.contains(f.table.currentRowFrame()->geometry()));
    EXPECT_GT(f.table.currentRowFrame()->width(), row.width() - 10);
    // The frame is really drawn: the row's left edge changes colour, the row above does not.
    const QImage framed = f.table.grab().toImage();
    // Three pixels inside the row's left edge at its middle, where the frame shows; the other
    // point is half a row above, inside row 3.
    const QPoint edge(row.left() + 3, row.center().y());
    EXPECT_NE(framed.pixel(edge), quiet.pixel(edge));
    const QPoint above(row.left() + 3, row.top() - kRow / 2);
    EXPECT_EQ(framed.pixel(above), quiet.pixel(above));

    // A click is pointer use: the frame goes, the clicked row is current.
    tap(&f.table, QPoint(100, 7 * kRow + 10));
    EXPECT_EQ(f.table.currentRow(), 7);
    EXPECT_FALSE(f.table.currentRowFrame()->isVisible());
    press(Qt::Key_Up);
    EXPECT_EQ(f.table.currentRow(), 6);
    EXPECT_TRUE(f.table.currentRowFrame()->isVisible());

    // Without the focus the frame goes too.
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    // Activating another window takes the focus from the table.
    ASSERT_TRUE(activate(&other));
    other.setFocus();
    EXPECT_FALSE(f.table.currentRowFrame()->isVisible());
}

struct EditCase {
    const char* name;
    std::vector<Qt::Key> keys;
    QStringList log;
    int buttonRow;
};

TEST(TableKeyboard, DeleteAsksAsTheSwipeDoesAndEnterAnswers) {
    // The swipe's road, for reference: the button shows (willBegin), pressing it ends the edit and commits.
    TableFixture swiped(30);
    // A leftward drag of 100 points through row 2's middle (2 * 44 + 20 = 108) swipes that row.
    drag(&swiped.table, QPoint(250, 2 * kRow + 20), QPoint(150, 2 * kRow + 20));
    QTest::mouseClick(swiped.table.deleteButton(), Qt::LeftButton);
    // The keyboard cases compare against this log, so Delete then Enter must bring the same
    // delegate calls in the same order as the swipe.
    const QStringList swipeLog = *swiped.list.log;
    ASSERT_EQ(swipeLog, (QStringList{QStringLiteral("willBegin 2"), QStringLiteral("didEnd 2"),
                                     QStringLiteral("commit 2")}));

    // Three Downs reach row 2, since the first lands on row 0. Page Down from row 2 reaches 13, 11
    // rows on, so Enter then selects 13; a buttonRow of -1 means no delete button shows.
    const EditCase cases[] = {
        {"Delete then Enter deletes as the swipe does",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Delete, Qt::Key_Return},
         swipeLog,
         -1},
        {"the keypad's Enter too",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Delete, Qt::Key_Enter},
         swipeLog,
         -1},
        {"Delete shows the button and waits",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Delete},
         {QStringLiteral("willBegin 2")},
         2},
        {"Escape takes it back",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Delete, Qt::Key_Escape},
         {QStringLiteral("willBegin 2"), QStringLiteral("didEnd 2")},
         -1},
        {"Delete again takes it back",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Delete, Qt::Key_Delete},
         {QStringLiteral("willBegin 2"), QStringLiteral("didEnd 2")},
         -1},
        {"moving on takes it back",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Delete, Qt::Key_PageDown, Qt::Key_Return},
         {QStringLiteral("willBegin 2"), QStringLiteral("didEnd 2"), QStringLiteral("select 13")},
         -1},
        {"Enter without Delete activates the row",
         {Qt::Key_Down, Qt::Key_Return},
         {QStringLiteral("select 0")},
         -1},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f(30);
        ASSERT_TRUE(f.start());
        for (Qt::Key key : c.keys) press(key);
        EXPECT_EQ(*f.list.log, c.log);
        EXPECT_EQ(f.table.deleteButtonRow(), c.buttonRow);
        // Showing or confirming the button never moves the keys off the list.
        EXPECT_TRUE(f.table.hasFocus()) << "the keys stay with the list";
    }
}

TEST(TableKeyboard, TabLeavesTheListInOneStep) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* before = new QPushButton(QStringLiteral("前"));
    ScriptedList list(30);
    // Rows full of buttons that a click may focus.
    list.identifier = [](int) { return QStringLiteral("buttons"); };
    auto* table = new TableView;
    table->estimatedRowHeight = kRow;
    table->setDataSource(&list);
    table->setDelegate(&list);
    layout->addWidget(before);
    layout->addWidget(table);
    window.resize(kWidth, kHeight);
    table->reloadData();
    // Puts a focusable push button inside each visible cell.
    for (int row : table->rowsForVisibleCells()) {
        auto* inside = new QPushButton(QStringLiteral("行内"), table->cellForRow(row));
        inside->show();
    }
    ASSERT_FALSE(table->rowsForVisibleCells().isEmpty());
    // Made last, so the rows' buttons lie between the list and it in the tab order.
    auto* after = new QPushButton(QStringLiteral("后"));
    layout->addWidget(after);
    ASSERT_TRUE(activate(&window));
    table->setFocus(Qt::OtherFocusReason);
    // One Tab jumps from the list past every button in its rows to after; Backtab comes back to
    // the list and then to before.
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), table);
    press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

// Records only the indexes, in order, from alerts and sheets alike.
class Answers : public QObject, public AlertViewDelegate, public ActionSheetDelegate {
public:
    std::vector<int> taps;
    void alertView(AlertView*, int index) override { taps.push_back(index); }
    void actionSheet(ActionSheet*, int index) override { taps.push_back(index); }
};

// A window with a control that has the keys before the layer comes.
struct LayerFixture {
    // A button that holds the focus before any layer shows; the tests expect the focus back on it
    // once the layer is answered.
    LayerFixture() : owner(new QPushButton(QStringLiteral("列表"), &shell)) {
        owner->setGeometry(10, 100, 100, 40);
        owner->show();
    }
    bool start() {
        if (!activate(&shell)) return false;
        owner->setFocus(Qt::OtherFocusReason);
        return owner->hasFocus();
    }
    WindowShell shell;
    QPushButton* owner;
};

struct ButtonsCase {
    const char* name;
    QStringList buttons;
    int cancel;
    std::vector<Qt::Key> keys;
    int tapped;  // -1: none yet
};

TEST(AlertKeyboard, TabAndTheArrowsGoRoundTheButtonsAndEnterPressesTheDefault) {
    const QStringList two{QStringLiteral("确认"), QStringLiteral("取消")};
    const QStringList three{QStringLiteral("稍后提示"), QStringLiteral("前去更新"),
                            QStringLiteral("不再提示")};
    // With two buttons and cancel at 1, the default is 0. The first Tab focuses 0 and the second
    // 1, a third wraps back to 0, and Backtab goes to the last. Among three buttons with cancel at
    // 0 there is no single default, so Enter picks nothing; Right once focuses 0, twice 1, and
    // Left from 0 wraps to 2.
    const ButtonsCase cases[] = {
        {"Enter presses the one button that is not cancel", two, 1, {Qt::Key_Return}, 0},
        {"so does the keypad's Enter", two, 1, {Qt::Key_Enter}, 0},
        {"with the cancel button first",
         {QStringLiteral("取消"), QStringLiteral("确定")},
         0,
         {Qt::Key_Return},
         1},
        {"a lone button", {QStringLiteral("确定")}, 0, {Qt::Key_Return}, 0},
        {"two ways on: Enter picks neither", three, 0, {Qt::Key_Return}, -1},
        {"Tab then Enter presses the focused button", two, 1, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, 1},
        {"Tab then Space", two, 1, {Qt::Key_Tab, Qt::Key_Space}, 0},
        {"Tab goes round", two, 1, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, 0},
        {"Shift+Tab goes back round", two, 1, {Qt::Key_Backtab, Qt::Key_Return}, 1},
        {"the arrows choose among three", three, 0, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Return}, 1},
        {"Left from the first wraps to the last", three, 0, {Qt::Key_Right, Qt::Key_Left, Qt::Key_Space}, 2},
        {"Escape is the cancel button", two, 1, {Qt::Key_Tab, Qt::Key_Escape}, 1},
    };
    for (const ButtonsCase& c : cases) {
        SCOPED_TRACE(c.name);
        LayerFixture f;
        ASSERT_TRUE(f.start());
        Answers answers;
        QPointer<AlertView> alert =
            new AlertView(QString(), QStringLiteral("确认删除本条消息？"), &answers, c.buttons, c.cancel);
        alert->show();
        for (Qt::Key key : c.keys) {
            press(key);
            // After every key the focus must still be inside the alert while it is up, or the key
            // would have gone to the window under it.
            EXPECT_TRUE(alert.isNull() || !alert->isVisibleAlert() ||
                        alert->isAncestorOf(QApplication::focusWidget()) ||
                        QApplication::focusWidget() == alert)
                << "the keys left the alert for the window under it";
        }
        // Nothing tapped: the alert is still up and still has the keys, so owner does not.
        if (c.tapped < 0) {
            EXPECT_TRUE(answers.taps.empty());
            ASSERT_FALSE(alert.isNull());
            EXPECT_TRUE(alert->isVisibleAlert());
            EXPECT_FALSE(f.owner->hasFocus());
        } else {
            EXPECT_EQ(answers.taps, std::vector<int>{c.tapped});
            EXPECT_TRUE(f.owner->hasFocus()) << "the keys go back where they were";
        }
    }
}

TEST(SheetKeyboard, TheArrowsAndTabChooseAndSpaceOrEnterPress) {
    const QStringList others{QStringLiteral("短信转发"), QStringLiteral("邮件转发")};
    // The two other buttons are 0 and 1 and cancel is 2. Down first focuses 0, Up from nothing
    // wraps to cancel, three Tabs reach cancel, and Enter with nothing focused picks nothing.
    const ButtonsCase cases[] = {
        {"Down to the first", others, 2, {Qt::Key_Down, Qt::Key_Return}, 0},
        {"Down twice", others, 2, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Space}, 1},
        {"Up wraps to cancel", others, 2, {Qt::Key_Up, Qt::Key_Return}, 2},
        {"Tab", others, 2, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Enter}, 2},
        {"Enter alone picks nothing", others, 2, {Qt::Key_Return}, -1},
    };
    for (const ButtonsCase& c : cases) {
        SCOPED_TRACE(c.name);
        LayerFixture f;
        ASSERT_TRUE(f.start());
        Answers answers;
        QPointer<ActionSheet> sheet =
            new ActionSheet(QStringLiteral("请选择需要的操作"), &answers, QStringLiteral("取消"), c.buttons);
        // Shown in the owner button, yet found through the shell by visibleSheet below.
        sheet->showInView(f.owner);
        for (Qt::Key key : c.keys) press(key);
        if (c.tapped < 0) {
            EXPECT_TRUE(answers.taps.empty());
            EXPECT_EQ(ActionSheet::visibleSheet(&f.shell), sheet.data());
        } else {
            EXPECT_EQ(answers.taps, std::vector<int>{c.tapped});
            EXPECT_TRUE(f.owner->hasFocus()) << "the keys go back where they were";
        }
    }
}

TEST(FocusRingTest, AButtonShowsItsRingAfterTabNotAfterAClick) {
    LayerFixture f;
    ASSERT_TRUE(f.start());
    Answers answers;
    auto* alert = new AlertView(QString(), QStringLiteral("您要清空所有消息吗？"), &answers,
                                {QStringLiteral("确定"), QStringLiteral("取消")}, 1);
    alert->show();
    QAbstractButton* ok = alert->buttonAtIndex(0);
    // Taken before any key, as the unringed reference; the check below compares the pixel at x =
    // 1, mid height.
    const QImage plain = ok->grab().toImage();
    press(Qt::Key_Tab);
    ASSERT_TRUE(ok->hasFocus());
    EXPECT_TRUE(FocusRing::isVisible(ok));
    const QImage ringed = ok->grab().toImage();
    EXPECT_NE(ringed.pixel(1, ok->height() / 2), plain.pixel(1, ok->height() / 2))
        << "no ring drawn at the edge";
    // A press of the pointer ends the walk: no ring anywhere in the window.
    QTest::mousePress(alert->buttonAtIndex(1), Qt::LeftButton);
    EXPECT_FALSE(FocusRing::isKeyboardWalk(ok));
    EXPECT_FALSE(FocusRing::isVisible(ok));
    EXPECT_EQ(ok->grab().toImage(), plain);
}

TEST(PopTipKeyboard, TheChoicesTakeTheKeysAndGiveThemBack) {
    LayerFixture f;
    ASSERT_TRUE(f.start());
    auto* panel = new QWidget;
    panel->setFixedSize(120, 40);
    std::vector<int> clicks;
    for (int i = 0; i < 3; ++i) {
        // Three 40 x 40 buttons at x = 0, 40 and 80 fill the 120 x 40 panel.
        auto* button = new ImageButton(QStringLiteral("copy.png"), {}, QSize(40, 40), panel);
        button->move(40 * i, 0);
        QObject::connect(button, &QAbstractButton::clicked, [&clicks, i] { clicks.push_back(i); });
    }
    QPointer<PopTipView> tip = new PopTipView(panel);
    tip->presentPointingAtView(f.owner, &f.shell, false);
    // The first choice has the keys as soon as the tip shows.
    ASSERT_TRUE(panel->isAncestorOf(QApplication::focusWidget())) << "the first choice takes the keys";
    // From choice 0, Right goes to 1, Tab to 2, and Return clicks 2; three Lefts go 1, 0 and wrap
    // to 2, and Space clicks 2 again: {2, 2}.
    press(Qt::Key_Right);
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    press(Qt::Key_Space);
    EXPECT_EQ(clicks, (std::vector<int>{2, 2}));
    // Escape (the window's) dismisses it, and the keys go back.
    press(Qt::Key_Escape);
    // Dismissing may delete the tip or only hide it; either ends the wait.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return tip.isNull() || !tip->isVisible(); }));
    EXPECT_TRUE(f.owner->hasFocus());
}

TEST(BarKeyboard, TabReachesTheBarsButtonsAndEnterPressesThem) {
    WindowShell shell;
    auto* screen = new ViewController;
    auto* nav = new NavigationController(screen);
    std::vector<QString> pressed;
    QAbstractButton* left = CustomNavigationBar::imageButton(QStringLiteral("set_button.png"));
    QAbstractButton* right = CustomNavigationBar::textButton(QStringLiteral("完成"));
    QObject::connect(left, &QAbstractButton::clicked, [&] { pressed.push_back(QStringLiteral("left")); });
    QObject::connect(right, &QAbstractButton::clicked, [&] { pressed.push_back(QStringLiteral("right")); });
    screen->setLeftBarButton(left);
    screen->setRightBarButton(right);
    shell.setRootViewController(nav);
    ASSERT_TRUE(activate(&shell));
    // Waits for the window to give the focus to something before the bar is reached by Tab.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QApplication::focusWidget() != nullptr; }));

    // Clicking a bar button leaves the keys where they were.
    QWidget* before = QApplication::focusWidget();
    // A click on a bar button leaves the focus where it was; pressed is cleared because the click
    // itself counted.
    QTest::mouseClick(left, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), before);
    pressed.clear();

    std::vector<QAbstractButton*> reached;
    // Up to six Tabs without assuming the order of the chain; each bar button is pressed once when
    // first reached, alternating Space and Return by the parity of i.
    for (int i = 0; i < 6; ++i) {
        press(Qt::Key_Tab);
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (button && (button == left || button == right) &&
            std::find(reached.begin(), reached.end(), button) == reached.end()) {
            reached.push_back(button);
            EXPECT_TRUE(FocusRing::isVisible(button));
            press(i % 2 ? Qt::Key_Return : Qt::Key_Space);
        }
    }
    EXPECT_EQ(reached.size(), 2u) << "Tab reached " << reached.size() << " of the bar's two buttons";
    EXPECT_EQ(pressed.size(), 2u);
}

TEST(BarKeyboard, AViewersToolbarButtonsAreReachedToo) {
    // The viewers put bar buttons on a toolbar of their own, outside any navigation bar.
    QWidget toolbar;
    auto* layout = new QHBoxLayout(&toolbar);
    auto* field = new QPushButton(QStringLiteral("前"));
    layout->addWidget(field);
    std::vector<QString> pressed;
    // Each button carries its own objectName, and its lambda reports that name, so the log shows
    // which one was pressed.
    for (const char* name : {"emailButton", "openInButton"}) {
        QAbstractButton* button = OutcomeOverlay::barButton(QStringLiteral("save_button.png"), {},
                                                            QString::fromLatin1(name), QString());
        QObject::connect(button, &QAbstractButton::clicked,
                         [&pressed, button] { pressed.push_back(button->objectName()); });
        layout->addWidget(button);
    }
    ASSERT_TRUE(activate(&toolbar));
    field->setFocus(Qt::OtherFocusReason);
    // From field, the first Tab reaches emailButton and Return presses it; the second reaches
    // openInButton and Space presses it.
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    press(Qt::Key_Tab);
    press(Qt::Key_Space);
    EXPECT_EQ(pressed, (std::vector<QString>{QStringLiteral("emailButton"), QStringLiteral("openInButton")}));
}

TEST(AlertKeyboard, ThePageKeysReadALongAccessoryAndTheArrowsStayWithTheButtons) {
    LayerFixture f;
    ASSERT_TRUE(f.start());
    Answers answers;
    auto* alert = new AlertView(QStringLiteral("用户协议"), QStringLiteral("使用前请阅读并同意以下协议"),
                                &answers, {QStringLiteral("同意"), QStringLiteral("不同意")}, 1);
    auto* document = new QTextBrowser;
    QString text;
    // 200 lines make the browser scroll; its 200-pixel minimum height keeps it readable inside the
    // card.
    for (int i = 0; i < 200; ++i) text += QStringLiteral("第%1条\n").arg(i);
    document->setPlainText(text);
    document->setMinimumHeight(200);
    alert->setAccessoryWidget(document);
    alert->show();
    QScrollBar* bar = document->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Page Down, End and Home scroll the document even though the buttons keep the arrows.
    press(Qt::Key_PageDown);
    const int afterPage = bar->value();
    EXPECT_GT(afterPage, 0) << "Page Down did not scroll the agreement";
    press(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    press(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    // Down moves the focus to the first button and leaves the scroll at 0, and pressing nothing
    // reports nothing.
    press(Qt::Key_Down);
    EXPECT_EQ(bar->value(), 0) << "the arrows choose buttons";
    EXPECT_EQ(QApplication::focusWidget(), alert->buttonAtIndex(0));
    EXPECT_TRUE(answers.taps.empty());
}

TEST(PopTipKeyboard, EnterPressesAPushButtonChoice) {
    LayerFixture f;
    ASSERT_TRUE(f.start());
    auto* panel = new QWidget;
    panel->setFixedSize(160, 40);
    std::vector<int> clicks;
    for (int i = 0; i < 2; ++i) {
        auto* button = new QPushButton(i == 0 ? QStringLiteral("拍照") : QStringLiteral("相册"), panel);
        button->setGeometry(80 * i, 0, 80, 40);
        QObject::connect(button, &QAbstractButton::clicked, [&clicks, i] { clicks.push_back(i); });
    }
    QPointer<PopTipView> tip = new PopTipView(panel);
    tip->presentPointingAtView(f.owner, &f.shell, false);
    // From choice 0, Right goes to 1 and Return clicks it; Left goes back to 0 and the keypad's
    // Enter clicks it: {1, 0}.
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    press(Qt::Key_Left);
    press(Qt::Key_Enter);
    EXPECT_EQ(clicks, (std::vector<int>{1, 0}));
}

// A screen whose list should have the keys when it shows.
class ListScreen : public ViewController {
public:
    ListScreen() : list(new QPushButton(QStringLiteral("列表"), this)) {}
    // The screen names its list as the widget that takes the keys when it shows.
    QWidget* initialFocusWidget() override { return list; }
    QPushButton* list;
};

TEST(ScreenKeyboard, AWindowStartsWithTheKeysOnTheScreensChoiceNotOnTheBar) {
    WindowShell shell;
    auto* screen = new ListScreen;
    auto* nav = new NavigationController(screen);
    screen->setLeftBarButton(CustomNavigationBar::imageButton(QStringLiteral("set_button.png")));
    screen->setRightBarButton(CustomNavigationBar::imageButton(QStringLiteral("add.png")));
    // The screens are in place before the window shows, as at the program's start.
    shell.setRootViewController(nav);
    ASSERT_TRUE(activate(&shell));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QApplication::focusWidget() != nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), screen->list);

    // A screen pushed on top takes the keys; popping it gives them back to the list.
    auto* next = new ListScreen;
    // Even unanimated, the push is waited out until isTransitioning is false before the focus is
    // checked.
    nav->pushViewController(next, false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !nav->isTransitioning(); }));
    EXPECT_EQ(QApplication::focusWidget(), next->list);
    nav->popViewControllerAnimated(false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !nav->isTransitioning(); }));
    // Popping the top screen hands the keys back to the first screen's list, not to the bar.
    EXPECT_EQ(QApplication::focusWidget(), screen->list);
}

}  // namespace

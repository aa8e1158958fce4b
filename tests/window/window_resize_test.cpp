// The window resized and zoomed, offscreen, against the reference service: a taller window shows more
// rows, a wider one scales the whole phone live (its points stay, its pixels grow), Ctrl++, Ctrl+- and
// Ctrl+0 zoom the same way, and the next start of the same profile comes back at the same size, place
// and zoom.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "TestSupport.h"
#include "model/User.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/MessageView/MessageListViewController.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/NavigationController.h"
#include "widgets/TableView.h"
#include "widgets/WindowScale.h"
#include "widgets/WindowShell.h"

using namespace std::chrono_literals;

namespace {

// app_, list_, launch and rows come from WindowFixture; this class adds the loading and the
// measuring that the resize tests share.
class ResizeTest : public WindowFixture {
protected:
    // The zoom is reset while the window still exists, before the base fixture tears the
    // application down.
    void TearDown() override {
        if (app_ && app_->window()) app_->window()->resetZoom();
        WindowFixture::TearDown();
    }
    // The service must already be listening (port not 0). The texts are sent only after the window
    // is exposed, and then one refresh pulls them all. The method waits up to 20 s for the row
    // count, then 20 s more for loading to finish, so rows are measured after the list has
    // settled.
    void start(ReferenceServiceProcess& service, int messages) {
        ASSERT_NE(service.port(), 0);
        launch(service.host());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
        for (int i = 0; i < messages; ++i)
            ASSERT_NE(service.sendText(User::defaultUser()->toid(), QStringLiteral("第%1条消息").arg(i + 1)),
                      0);
        // With no messages there is nothing to pull, so no refresh is started.
        if (messages == 0) return;
        list_->refresh();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == messages; }, 20s));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !list_->isLoadingMessage(); }, 20s));
    }
    WindowShell* shell() const { return app_->window(); }
    // Rows a person sees whole or in part.
    int rowsShown() const {
        TableView* table = list_->tableView();
        int shown = 0;
        // visibleCells may include cells past the table's edges, so only cells whose rectangle,
        // taken in table coordinates, meets the table's own rectangle are counted. A row cut off
        // at the bottom still counts.
        for (TableViewCell* cell : table->visibleCells()) {
            const QRect inTable(cell->mapTo(table, QPoint(0, 0)), cell->size());
            if (inTable.intersects(table->rect())) ++shown;
        }
        return shown;
    }
    // What a widget covers on the screen, in device pixels.
    static QSize pixels(QWidget* w) { return w->size() * w->devicePixelRatioF(); }
    // 50 ms lets the queued resize, layout and scale events run before anything is measured.
    static void settle() { QTest::qWait(50); }
};

TEST_F(ResizeTest, ATallerWindowShowsMoreRowsAndAShorterOneFewer) {
    ReferenceServiceProcess service;
    start(service, 12);
    const int atStart = rowsShown();
    const int tableAtStart = list_->tableView()->height();
    ASSERT_GT(atStart, 0);
    ASSERT_EQ(shell()->height(), WindowShell::kHeight);
    // Keeping the width at phoneWidth changes only the height, so no zoom is triggered; the table
    // should absorb all 900 − kHeight extra points.
    shell()->resize(shell()->phoneWidth(), 900);
    settle();
    EXPECT_EQ(shell()->width(), WindowShell::kWidth) << "the height alone changed";
    EXPECT_EQ(list_->tableView()->height(), tableAtStart + 900 - WindowShell::kHeight)
        << "the list takes the height";
    const int taller = rowsShown();
    EXPECT_GT(taller, atStart);
    shell()->resize(shell()->phoneWidth(), 400);
    settle();
    EXPECT_LT(rowsShown(), atStart);
}

TEST_F(ResizeTest, AWiderWindowScalesThePhoneLive) {
    if (!WindowScale::available()) GTEST_SKIP() << "this Qt has no live scale factor";
    ReferenceServiceProcess service;
    start(service, 2);
    CustomNavigationBar* bar = list_->navigationController()->navigationBar();
    const QSize barPixels = pixels(bar);
    const QRect barPoints = bar->geometry();
    // The height in pixels is recorded so the test can show that zooming keeps the window's height
    // on the screen.
    const int heightPixels = shell()->height() * shell()->devicePixelRatioF();

    // Half as wide again: everything is drawn 1.5 times larger, in the same points.
    shell()->resize(WindowShell::kWidth * 3 / 2, shell()->height());
    settle();
    EXPECT_DOUBLE_EQ(shell()->zoom(), 1.5);
    EXPECT_EQ(shell()->width(), WindowShell::kWidth) << "the phone is 320 points across at any size";
    EXPECT_EQ(bar->geometry(), barPoints);
    EXPECT_EQ(pixels(bar), barPixels * 1.5);
    EXPECT_NEAR(shell()->height() * shell()->devicePixelRatioF(), heightPixels, 2)
        << "the window keeps its height on the screen";
    // grab renders at the widget's pixel ratio, so its width shows the repaint really happened at
    // 1.5.
    EXPECT_EQ(bar->grab().width(), barPixels.width() * 3 / 2) << "the bar is drawn at the new pixel ratio";

    // Narrower: smaller again, by the same rule.
    shell()->resize(WindowShell::kWidth * 3 / 4, shell()->height());
    settle();
    EXPECT_DOUBLE_EQ(shell()->zoom(), 1.125) << "1.5 × 3/4";
    EXPECT_EQ(shell()->width(), WindowShell::kWidth);
    EXPECT_EQ(pixels(bar), barPixels * 1.125);
}

TEST_F(ResizeTest, ZoomKeysScaleAndCtrl0GoesBack) {
    if (!WindowScale::available()) GTEST_SKIP() << "this Qt has no live scale factor";
    ReferenceServiceProcess service;
    start(service, 0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell()));
    const QSize points = shell()->size();
    // Ctrl+= is checked with Ctrl++, since = is the unshifted plus key.
    const struct {
        const char* name;
        Qt::Key key;
        bool bigger;
    } steps[] = {
        {"Ctrl++", Qt::Key_Plus, true}, {"Ctrl+=", Qt::Key_Equal, true}, {"Ctrl+-", Qt::Key_Minus, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const qreal before = shell()->zoom();
        QTest::keyClick(shell(), step.key, Qt::ControlModifier);
        settle();
        if (step.bigger)
            EXPECT_GT(shell()->zoom(), before);
        else
            EXPECT_LT(shell()->zoom(), before);
        EXPECT_EQ(shell()->size(), points) << "zoom keeps the points; the pixels change";
        // The pixel ratio equals the zoom, so the offscreen screen's own ratio is taken to be 1.
        EXPECT_DOUBLE_EQ(shell()->devicePixelRatioF(), shell()->zoom());
    }
    // After two steps in and one out the zoom is not 1, so Ctrl+0 has something to undo.
    ASSERT_NE(shell()->zoom(), 1.0);
    QTest::keyClick(shell(), Qt::Key_0, Qt::ControlModifier);
    settle();
    EXPECT_DOUBLE_EQ(shell()->zoom(), 1.0);
    EXPECT_DOUBLE_EQ(shell()->devicePixelRatioF(), 1.0);
    // There is an end to it either way.
    for (int i = 0; i < 40; ++i) shell()->zoomIn();
    EXPECT_DOUBLE_EQ(shell()->zoom(), WindowScale::kMax);
    for (int i = 0; i < 40; ++i) shell()->zoomOut();
    EXPECT_DOUBLE_EQ(shell()->zoom(), WindowScale::kMin);
}

TEST_F(ResizeTest, TheNextStartOfTheProfileComesBackAsItWasLeft) {
    ReferenceServiceProcess service;
    start(service, 0);
    // Without live scaling, only the size and the place are saved and checked.
    const bool scales = WindowScale::available();
    shell()->resize(WindowShell::kWidth, 700);
    if (scales) shell()->setZoom(1.25);
    shell()->move(140, 90);
    settle();
    const QSize size = shell()->size();
    const QPoint place = shell()->pos();
    ASSERT_EQ(size.height(), 700);
    if (scales) {
        ASSERT_DOUBLE_EQ(shell()->zoom(), 1.25);
    }

    // Closed and started again on the same profile.
    app_.reset();
    // The screen factor is set back to 1 so a zoom of 1.25 after the restart can only come from
    // the profile.
    WindowScale::setFactor(QGuiApplication::primaryScreen(), 1);
    launch(service.host());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell()));
    EXPECT_EQ(shell()->size(), size);
    EXPECT_EQ(shell()->pos(), place);
    if (scales) {
        EXPECT_DOUBLE_EQ(shell()->zoom(), 1.25);
    }
}

}  // namespace

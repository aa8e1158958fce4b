/*
 * Tests the pull-to-refresh header that a TableView shows above its first row. A fixture wires a
 * 40-row list, which forwards scroll and end-of-drag callbacks to the header, and a Refresher
 * delegate that reports loading once a refresh starts. Mouse drags, wheel events and direct calls
 * move the table's content offset. The header must go from Normal to Pulling once the offset
 * passes minus kTriggerOffset, and to Loading on release, calling the delegate exactly once.
 * Finishing must bring the inset and offset back to zero, and a deleted delegate must leave the
 * last-updated text empty.
 */
#include "support/WidgetTestSupport.h"

#include "TestSupport.h"
#include "widgets/RefreshTableHeaderView.h"
#include "widgets/TableView.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

using namespace WidgetTest;

namespace {

// The screen's side of the header: it answers "loading" while a refresh it started runs.
class Refresher : public QObject, public RefreshTableHeaderDelegate {
public:
    // Counts refresh requests; the tests expect exactly 1 to prove a pull starts a single refresh.
    int triggers = 0;
    bool loading = false;
    // A fixed time lets lastUpdatedText be compared with an exact string.
    QDateTime lastUpdated = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    void refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView*) override {
        ++triggers;
        // Reporting loading from the moment of the trigger is what makes a second pull during the
        // load a no-op.
        loading = true;
    }
    bool refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView*) override { return loading; }
    QDateTime refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView*) override { return lastUpdated; }
};

// Forwards the table's scrolling to the header, as the list screen does.
class ForwardingList : public ScriptedList {
public:
    using ScriptedList::ScriptedList;
    RefreshTableHeaderView* header = nullptr;
    // Without this forwarding the header never sees the offset change and stays Normal.
    void scrollViewDidScroll(TableView* t) override {
        if (header) header->refreshScrollViewDidScroll(t);
    }
    void scrollViewDidEndDragging(TableView* t) override {
        // The base call runs first so the log still records "endDragging" for tests that read it.
        ScriptedList::scrollViewDidEndDragging(t);
        if (header) header->refreshScrollViewDidEndDragging(t);
    }
};

// Kinetic scrolling is off so a release leaves the offset where the drag put it. The table is
// declared after list and refresher, so it is destroyed first, while the objects it points at
// still exist.
struct PullFixture {
    PullFixture() : list(40) {
        table.resize(320, 500);
        table.estimatedRowHeight = 44;
        table.setKineticScrollingEnabled(false);
        table.setDataSource(&list);
        table.setDelegate(&list);
        header = new RefreshTableHeaderView(&table, &refresher);
        // Until this assignment the forwarding list ignores scroll callbacks, because header is
        // still null.
        list.header = header;
        table.show();
        table.reloadData();
    }
    ForwardingList list;
    Refresher refresher;
    TableView table;
    RefreshTableHeaderView* header;
};

TEST(RefreshTableHeader, SitsAboveTheFirstRowAndShowsTheLastUpdate) {
    PullFixture f;
    EXPECT_EQ(f.table.headerView(), f.header);
    EXPECT_EQ(f.header->height(), f.table.height());
    // A QRect's bottom is top + height - 1, so a bottom of -1 means the header, as tall as the
    // table, lies entirely above content row 0 at offset 0.
    EXPECT_EQ(f.header->geometry().bottom(), -1);
    EXPECT_EQ(f.header->state(), RefreshTableHeaderView::Normal);
    EXPECT_EQ(f.header->statusText(), QStringLiteral("下拉刷新..."));
    EXPECT_EQ(f.header->lastUpdatedText(), QStringLiteral("最后更新: 2026-03-04 05:06:07"));
    // A list that changes size takes its header along.
    f.table.resize(320, 300);
    EXPECT_EQ(f.header->height(), 300);
    EXPECT_EQ(f.header->geometry().bottom(), -1);
    f.refresher.lastUpdated = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58));
    // The text is only rebuilt on this call, which asks the delegate again.
    f.header->refreshLastUpdatedDate();
    EXPECT_EQ(f.header->lastUpdatedText(), QStringLiteral("最后更新: 2025-12-31 23:59:58"));
}

TEST(RefreshTableHeader, APullPastTheThresholdTriggersOnceAndFinishingResetsTheInset) {
    PullFixture f;
    // With the rubber band a 200-point drag pulls the list 100 points: past the 65-point threshold.
    QTest::mousePress(&f.table, Qt::LeftButton, {}, QPoint(100, 50));
    // Moves go straight to the table in 10-point steps. Until the offset passes minus the
    // threshold, every intermediate state must still be Normal.
    for (int y = 60; y <= 250; y += 10) {
        QMouseEvent move(QEvent::MouseMove, QPointF(100, y), QPointF(f.table.mapToGlobal(QPoint(100, y))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&f.table, &move);
        if (f.table.contentOffset().y() > -RefreshTableHeaderView::kTriggerOffset) {
            EXPECT_EQ(f.header->state(), RefreshTableHeaderView::Normal) << "offset " << f.table.contentOffset().y();
        }
    }
    EXPECT_LT(f.table.contentOffset().y(), -RefreshTableHeaderView::kTriggerOffset);
    EXPECT_EQ(f.header->state(), RefreshTableHeaderView::Pulling);
    EXPECT_EQ(f.header->statusText(), QStringLiteral("松开即可刷新..."));
    // The header follows the content down.
    EXPECT_EQ(f.header->geometry().bottom(), int(-f.table.contentOffset().y()) - 1);
    QTest::mouseRelease(&f.table, Qt::LeftButton, {}, QPoint(100, 250));

    EXPECT_EQ(f.refresher.triggers, 1);
    EXPECT_EQ(f.header->state(), RefreshTableHeaderView::Loading);
    EXPECT_EQ(f.header->statusText(), QStringLiteral("加载中..."));
    // After release the table animates to -60 and keeps a 60-point top inset, so the header stays
    // in view while loading.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return f.table.contentOffset().y() == -60; }));
    EXPECT_EQ(f.table.topInset(), 60);

    // Pulling again while loading starts nothing new.
    drag(&f.table, QPoint(100, 50), QPoint(100, 400));
    EXPECT_EQ(f.refresher.triggers, 1);

    // Loading is cleared before the finish call, as the screen would do once its data arrives.
    f.refresher.loading = false;
    f.header->refreshScrollViewDataSourceDidFinishedLoading(&f.table);
    EXPECT_EQ(f.header->state(), RefreshTableHeaderView::Normal);
    EXPECT_EQ(f.header->statusText(), QStringLiteral("下拉刷新..."));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return f.table.topInset() == 0 && f.table.contentOffset().y() == 0; }));
}

TEST(RefreshTableHeader, AShortPullOrABusyDataSourceTriggersNothing) {
    struct Case {
        int dragPoints;
        bool busy;
    };
    // 100 and 128 points fall short; by the halving noted above, 128 points pulls about 64, one
    // short of 65. 400 points passes the threshold, but the data source is busy.
    for (const Case c : {Case{100, false}, Case{128, false}, Case{400, true}}) {
        PullFixture f;
        f.refresher.loading = c.busy;
        drag(&f.table, QPoint(100, 50), QPoint(100, 50 + c.dragPoints));
        EXPECT_EQ(f.refresher.triggers, 0) << c.dragPoints;
        EXPECT_EQ(f.header->state(), RefreshTableHeaderView::Normal) << c.dragPoints;
        // Every case must also spring back to the top.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return f.table.contentOffset().y() == 0; }));
    }
}

TEST(RefreshTableHeader, TheRefreshCallPathTriggersFromAnOffsetOfMinus65) {
    // The list's own "refresh" action scrolls to -65 and reports the end of a drag.
    PullFixture f;
    // An offset of exactly -65 triggers, so the threshold test includes its boundary.
    f.table.setContentOffset(QPointF(0, -65), false);
    f.header->refreshScrollViewDidEndDragging(&f.table);
    EXPECT_EQ(f.refresher.triggers, 1);
    EXPECT_EQ(f.header->state(), RefreshTableHeaderView::Loading);
}

TEST(RefreshTableHeader, WheelOverScrollAtTheTopPullsAndTriggers) {
    PullFixture f;
    // Four 120-unit wheel steps at the top overscroll the list. A wheel has no release, so the
    // trigger is awaited instead of expected at once.
    for (int i = 0; i < 4; ++i) {
        QWheelEvent wheel(QPointF(100, 100), QPointF(f.table.mapToGlobal(QPoint(100, 100))), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&f.table, &wheel);
    }
    EXPECT_LT(f.table.contentOffset().y(), -RefreshTableHeaderView::kTriggerOffset);
    EXPECT_EQ(f.header->state(), RefreshTableHeaderView::Pulling);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return f.refresher.triggers == 1; }));
    EXPECT_EQ(f.header->state(), RefreshTableHeaderView::Loading);
}

TEST(RefreshTableHeader, ADestroyedDelegateIsNotAsked) {
    PullFixture f;
    auto* gone = new Refresher;
    // A second header on the same table points at a delegate that is deleted before any drag. The
    // list forwards to it instead of the fixture's header.
    auto* header = new RefreshTableHeaderView(&f.table, gone);
    f.list.header = header;
    delete gone;
    drag(&f.table, QPoint(100, 50), QPoint(100, 450));
    header->refreshLastUpdatedDate();
    EXPECT_EQ(header->lastUpdatedText(), QString());
}

}  // namespace

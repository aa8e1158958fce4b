/*
 * Tests TableView's row virtualisation, cell reuse by identifier, lazy height measurement,
 * animated inserts and deletes, dragging and tapping, swipe-to-delete and its behaviour once the
 * data source is deleted. Each test binds a ScriptedList as both data source and delegate, through
 * Fixture or by hand. It then moves the table by setting offsets or sending synthetic mouse and
 * key events. Finally it checks which rows have cells, where rectForRow places them, which ids
 * those cells show, the content height and the order of the delegate log.
 */
#include "support/WidgetTestSupport.h"

#include "TestSupport.h"
#include "widgets/TableView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <set>

using namespace WidgetTest;

namespace {

constexpr int kWidth = 320;
// kHeight also sizes the live window that expectLiveWindow checks: one screen above and one below
// the view.
constexpr int kHeight = 504;

// The fixture does not own the list; the caller keeps it alive for the fixture's lifetime.
struct Fixture {
    explicit Fixture(ScriptedList* l) : list(l) {
        table.resize(kWidth, kHeight);
        table.estimatedRowHeight = 44;
        table.setKineticScrollingEnabled(false);
        table.setDataSource(list);
        table.setDelegate(list);
        table.show();
        table.reloadData();
    }
    ScriptedList* list;
    TableView table;
};

// The rows whose cells exist must be exactly those overlapping the view plus one screen on each side.
void expectLiveWindow(TableView& table, ScriptedList& list) {
    // The window in content coordinates: at an offset of 1000 it spans 496 to 2008.
    const double top = table.contentOffset().y() - kHeight;
    const double bottom = table.contentOffset().y() + 2 * kHeight;
    for (int row = 0; row < table.numberOfRows(); ++row) {
        const QRect r = table.rectForRow(row);
        // rectForRow is in view coordinates, so adding the offset converts it to content
        // coordinates.
        const double contentTop = r.top() + table.contentOffset().y();
        const bool overlaps = contentTop + r.height() > top && contentTop <= bottom;
        if (table.cellForRow(row)) {
            EXPECT_TRUE(overlaps) << "row " << row << " is live outside the window";
            EXPECT_EQ(idShownAt(&table, row), list.ids[row]) << "row " << row;
            EXPECT_EQ(table.cellForRow(row)->geometry().top(), r.top()) << "row " << row;
        } else if (contentTop + r.height() > top + 1 && contentTop < bottom - 1 && table.isRowHeightKnown(row)) {
            ADD_FAILURE() << "row " << row << " overlaps the window but has no cell";
        }
    }
}

TEST(TableView, OnlyRowsInViewPlusAMarginAreLiveForTenThousandRows) {
    ScriptedList list(10000);
    Fixture f(&list);
    // 44-point rows: the view holds about 12, the window of three screens about 36.
    const int window = 3 * kHeight / 44 + 3;
    EXPECT_LE(f.table.liveCellCount(), window);
    expectLiveWindow(f.table, list);

    // The offsets include jumps far forward, near the end (439000 + 504 is still below the 440000
    // content height) and back to the top.
    for (double offset : {1000.0, 200000.0, 439000.0, 5000.0, 0.0}) {
        f.table.setContentOffset(QPointF(0, offset), false);
        SCOPED_TRACE(offset);
        expectLiveWindow(f.table, list);
        EXPECT_LE(f.table.liveCellCount(), 2 * window) << "cells must be reused, not piled up";
        const int first = f.table.rowAtPoint(QPoint(10, 0));
        // With uniform 44-point rows the first visible row is the offset divided by 44, truncated;
        // 200000 gives row 4545.
        EXPECT_EQ(first, int(offset / 44));
        EXPECT_TRUE(f.table.rowsForVisibleCells().contains(first));
    }
    EXPECT_LE(list.cellsCreated, 2 * window);
    // 10000 rows of 44 points each.
    EXPECT_DOUBLE_EQ(f.table.contentHeight(), 440000.0);
}

TEST(TableView, CellsAreReusedByIdentifier) {
    ScriptedList list(2000);
    // Every id divisible by 3 uses one identifier and the rest use the other, so both kinds mix on
    // every screen.
    list.identifier = [](int id) { return id % 3 == 0 ? QStringLiteral("detailMode") : QStringLiteral("SimpleMode"); };
    Fixture f(&list);
    int reusedSeen = 0;
    for (int step = 0; step < 40; ++step) {
        f.table.setContentOffset(QPointF(0, step * 300.0), false);
        for (int row : f.table.rowsForVisibleCells()) {
            auto* cell = qobject_cast<RowCell*>(f.table.cellForRow(row));
            ASSERT_NE(cell, nullptr);
            // A dequeued cell must never cross kinds: its identifier always matches its row's.
            EXPECT_EQ(cell->reuseIdentifier(), list.identifier(list.ids[row])) << "row " << row;
            EXPECT_EQ(cell->row(), list.ids[row]);
            if (cell->reuseCount() > 0) ++reusedSeen;
        }
    }
    EXPECT_GT(reusedSeen, 0);
    // An unknown identifier yields null, which makes cellForRow build a new cell.
    EXPECT_EQ(f.table.dequeueReusableCell(QStringLiteral("no such kind")), nullptr);
}

TEST(TableView, HeightsAreAskedOnlyForRowsNearTheViewAndTheVisibleRowsStayPut) {
    // Real heights (60..99) are far from the estimate (200): the offset must follow as rows are measured.
    ScriptedList list(100000, [](int id) { return 60.0 + id % 40; });
    TableView table;
    table.estimatedRowHeight = 200;
    table.resize(kWidth, kHeight);
    table.setDataSource(&list);
    table.setDelegate(&list);
    table.show();
    table.reloadData();
    EXPECT_LT(list.heightCalls, 100) << "opening must not measure the whole list";
    for (int row : list.heightRowsAsked) EXPECT_LT(row, 60);

    // Jump deep into the list (by estimate): only rows around it get measured.
    list.heightRowsAsked.clear();
    // 200 * 50000 points is row 50000 by estimate. Only rows from 49990 to 50040 may be measured
    // there.
    table.setContentOffset(QPointF(0, 200.0 * 50000), false);
    for (int row : list.heightRowsAsked) {
        EXPECT_GE(row, 49990);
        EXPECT_LE(row, 50040);
    }
    const int first = table.rowAtPoint(QPoint(10, 0));
    const QRect before = table.rectForRow(first);
    ASSERT_NE(table.cellForRow(first), nullptr);
    TableViewCell* cell = table.cellForRow(first);

    // Scrolling up one point at a time measures rows above; what is on screen must not jump.
    for (int i = 0; i < 400; ++i) {
        const double y = table.contentOffset().y();
        table.setContentOffset(QPointF(0, y - 1), false);
    }
    EXPECT_EQ(table.cellForRow(first), cell);
    EXPECT_EQ(table.rectForRow(first).top(), before.top() + 400);
    EXPECT_EQ(cell->geometry().top(), before.top() + 400);
}

struct UpdateCase {
    const char* name;
    std::vector<int> idsAfter;   // the ids the data source answers after the change
    QList<int> deleted;          // old indexes
    QList<int> inserted;         // new indexes
    // The offset set before the change, which must be unchanged after it.
    double offset;
};

class TableUpdates : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(TableUpdates, KeepTheRightCellsAndTheOffset) {
    const UpdateCase& c = GetParam();
    // Original ids get 40 + id points (40 to 59); ids of 100 and above are inserted rows of 70
    // points.
    ScriptedList list(20, [](int id) { return id >= 100 ? 70.0 : 40.0 + id; });
    Fixture f(&list);
    f.table.setContentOffset(QPointF(0, c.offset), false);
    // Remember which cell shows which id before the change.
    std::map<int, TableViewCell*> cellOfId;
    for (int row = 0; row < f.table.numberOfRows(); ++row)
        if (TableViewCell* cell = f.table.cellForRow(row)) cellOfId[list.ids[row]] = cell;

    // The data source must already answer the new ids when endUpdates asks for rows.
    list.ids = c.idsAfter;
    f.table.beginUpdates();
    f.table.deleteRows(c.deleted, TableView::Left);
    f.table.insertRows(c.inserted, TableView::Fade);
    f.table.endUpdates();
    EXPECT_TRUE(f.table.isAnimatingUpdates());
    ASSERT_TRUE(waitForTableToSettle(&f.table));

    EXPECT_EQ(f.table.numberOfRows(), int(c.idsAfter.size()));
    EXPECT_DOUBLE_EQ(f.table.contentOffset().y(), c.offset);
    double expectedHeight = 0;
    for (int id : c.idsAfter) expectedHeight += list.height(id);
    // Rows are laid out cumulatively from -offset. With delete_visible_scrolled at offset 100,
    // rows 0 to 3 start at -100, -60, -19 and 23.
    double y = -c.offset;
    for (int row = 0; row < f.table.numberOfRows(); ++row) {
        const int id = c.idsAfter[row];
        const QRect r = f.table.rectForRow(row);
        EXPECT_EQ(r.top(), int(std::floor(y))) << "row " << row;
        y += list.height(id);
        TableViewCell* cell = f.table.cellForRow(row);
        if (!cell) {
            continue;
        }
        EXPECT_EQ(idShownAt(&f.table, row), id) << "row " << row;
        EXPECT_EQ(cell->geometry().top(), r.top()) << "row " << row;
        EXPECT_TRUE(cell->isVisible());
        // A surviving id keeps its cell: nothing was rebuilt that did not change.
        if (cellOfId.count(id) && std::find(c.inserted.begin(), c.inserted.end(), row) == c.inserted.end()) {
            EXPECT_EQ(cell, cellOfId[id]) << "id " << id;
        }
    }
    EXPECT_DOUBLE_EQ(f.table.contentHeight(), expectedHeight);
}

// Takes the ids by value, applies the edit and returns the edited copy.
std::vector<int> idsWith(std::vector<int> ids, std::function<void(std::vector<int>&)> edit) {
    edit(ids);
    return ids;
}
std::vector<int> base20() {
    std::vector<int> v;
    for (int i = 0; i < 20; ++i) v.push_back(i);
    return v;
}

// In delete_and_insert_elsewhere the deleted index 1 refers to the old list and the inserted index
// 10 to the new one. Each case's name becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableUpdates,
    ::testing::Values(
        UpdateCase{"insert_top", idsWith(base20(), [](auto& v) { v.insert(v.begin(), 100); }), {}, {0}, 0},
        UpdateCase{"insert_two_middle",
                   idsWith(base20(), [](auto& v) { v.insert(v.begin() + 3, {100, 101}); }), {}, {3, 4}, 0},
        UpdateCase{"delete_first", idsWith(base20(), [](auto& v) { v.erase(v.begin()); }), {0}, {}, 0},
        UpdateCase{"delete_visible_scrolled",
                   idsWith(base20(), [](auto& v) { v.erase(v.begin() + 5, v.begin() + 7); }), {5, 6}, {}, 100},
        UpdateCase{"move_row_7_to_top",
                   idsWith(base20(), [](auto& v) { v.erase(v.begin() + 7); v.insert(v.begin(), 7); }), {7}, {0}, 0},
        UpdateCase{"delete_and_insert_elsewhere",
                   idsWith(base20(), [](auto& v) { v.erase(v.begin() + 1); v.insert(v.begin() + 10, 102); }), {1},
                   {10}, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TableView, ReloadRowsAsksTheDataSourceAgain) {
    ScriptedList list(10);
    Fixture f(&list);
    const int callsBefore = list.heightCalls;
    // Only id 2 changes height, from 44 to 90.
    list.height = [](int id) { return id == 2 ? 90.0 : 44.0; };
    f.table.reloadRows({2}, TableView::Fade);
    ASSERT_TRUE(waitForTableToSettle(&f.table));
    EXPECT_GT(list.heightCalls, callsBefore);
    EXPECT_EQ(f.table.rectForRow(2).height(), 90);
    // Two 44-point rows plus the 90-point row put row 3 at 178.
    EXPECT_EQ(f.table.rectForRow(3).top(), 44 * 2 + 90);
    EXPECT_EQ(idShownAt(&f.table, 2), 2);

    list.height = [](int) { return 44.0; };
    f.table.invalidateRowHeight(2);
    // The new height is awaited because invalidateRowHeight applies it later.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return f.table.rectForRow(2).height() == 44; }));
}

TEST(TableView, MouseDragScrollsAndReportsTheEndOfTheDrag) {
    ScriptedList list(100);
    Fixture f(&list);
    drag(&f.table, QPoint(100, 300), QPoint(100, 100));
    // With kinetic scrolling off, a 200-point upward drag leaves the offset at exactly 200.
    EXPECT_DOUBLE_EQ(f.table.contentOffset().y(), 200);
    EXPECT_EQ(list.log->count(QStringLiteral("endDragging")), 1);
    EXPECT_GT(list.scrolls, 0);
    // Pulling down past the top resists, then springs back.
    drag(&f.table, QPoint(100, 100), QPoint(100, 500));
    EXPECT_EQ(list.log->count(QStringLiteral("endDragging")), 2);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return f.table.contentOffset().y() == 0; }));
}

TEST(TableView, ATapSelectsTheRowAndADragStartedOnAButtonDoesNotClickIt) {
    ScriptedList list(50);
    Fixture f(&list);
    // Row 3 spans 132 to 175, so y = 142 is inside it.
    tap(&f.table, QPoint(100, 44 * 3 + 10));
    EXPECT_TRUE(list.log->contains(QStringLiteral("select 3"))) << list.log->join(", ").toStdString();

    // The button is placed in the coordinates of row 1's cell.
    auto* button = new QPushButton(QStringLiteral("go"), f.table.cellForRow(1));
    button->setGeometry(200, 5, 80, 30);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    const QPoint onButton = button->mapTo(&f.table, QPoint(10, 10));
    tap(&f.table, onButton);
    EXPECT_EQ(clicks, 1);
    // The press lands 200 points below the button, so ending on it must not click it.
    drag(&f.table, onButton + QPoint(0, 200), onButton);  // starts elsewhere, fine
    drag(&f.table, button->mapTo(&f.table, QPoint(10, 10)), button->mapTo(&f.table, QPoint(10, 10)) + QPoint(0, 150));
    EXPECT_EQ(clicks, 1) << "a drag that starts on a button scrolls instead of clicking";
}

// Where on a card a drag starts: on selectable text, on a button, or on the card itself between them.
struct DragStart {
    const char* name;
    QPoint inCell;
};
// Lets gtest print the case by its name.
void PrintTo(const DragStart& start, std::ostream* os) {
    *os << start.name;
}

class DragFromAnywhere : public ::testing::TestWithParam<DragStart> {};

TEST_P(DragFromAnywhere, ScrollsByTheDistanceDraggedAndAStillPressStillClicks) {
    ScriptedList list(50);
    Fixture f(&list);
    constexpr int kRow = 8;
    TableViewCell* cell = f.table.cellForRow(kRow);
    ASSERT_NE(cell, nullptr);
    auto* text = static_cast<RowCell*>(cell)->label();
    // The label leaves the layout so that its setGeometry below holds.
    cell->layout()->removeWidget(text);
    text->setText(QStringLiteral("一段可以选中的文字 some selectable text"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setGeometry(10, 5, 150, 30);
    auto* button = new QPushButton(QStringLiteral("…"), cell);
    button->setGeometry(230, 5, 60, 30);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    const QPoint start = cell->mapTo(&f.table, GetParam().inCell);
    // childAt returns the deepest widget, which tells which of the three kinds of start the point
    // hits.
    const bool onButton = f.table.childAt(start) == button;
    const bool onText = f.table.childAt(start) == text;
    ASSERT_TRUE(onButton || onText || f.table.childAt(start) == cell) << "the start point misses the card";

    // Twenty steps of 10 points upward must scroll the list by the full 200 points, within 2.
    drag(&f.table, start, start - QPoint(0, 200), 20);
    EXPECT_NEAR(f.table.contentOffset().y(), 200, 2) << "the list follows the whole drag";
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(text->hasSelectedText()) << "the drag selected text instead of scrolling";
    EXPECT_FALSE(list.log->contains(QStringLiteral("select 8"))) << list.log->join(", ").toStdString();
    // A 120-point drag back down leaves the offset at 80.
    drag(&f.table, start - QPoint(0, 200), start - QPoint(0, 80), 20);
    EXPECT_NEAR(f.table.contentOffset().y(), 80, 2) << "a second drag from the same card goes on";

    // Back at the top, row 8 again spans 352 to 395, so `start` is on the same card for the tap.
    f.table.setContentOffset(QPointF(0, 0), false);
    list.log->clear();
    tap(&f.table, start);
    if (onButton) {
        EXPECT_EQ(clicks, 1) << "a still press on the button clicks it";
    } else {
        EXPECT_EQ(*list.log, QStringList{QStringLiteral("select 8")});
    }
    EXPECT_DOUBLE_EQ(f.table.contentOffset().y(), 0);
}

// The text point lies inside the label (x 10 to 160, y 5 to 35) and the button point inside the
// button (x 230 to 290). The gap point (190, 38) lies below both, on the cell itself.
INSTANTIATE_TEST_SUITE_P(Points, DragFromAnywhere,
                         ::testing::Values(DragStart{"text", QPoint(40, 20)},
                                           DragStart{"button", QPoint(250, 20)},
                                           DragStart{"gap", QPoint(190, 38)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableView, SwipeLeftShowsTheDeleteButtonAndPressingItCommits) {
    ScriptedList list(30);
    list.editable = [](int row) { return row != 4; };
    Fixture f(&list);
    // 108 falls in row 2, which spans 88 to 131.
    const int y2 = 44 * 2 + 20;
    // A 100-point leftward swipe on an editable row shows its delete button and logs willBegin.
    drag(&f.table, QPoint(250, y2), QPoint(150, y2));
    EXPECT_EQ(f.table.deleteButtonRow(), 2);
    ASSERT_TRUE(f.table.deleteButton()->isVisible());
    EXPECT_EQ(f.table.deleteButton()->text(), QStringLiteral("删除"));
    EXPECT_EQ(f.table.deleteButton()->width(), TableView::kDeleteButtonWidth);
    // The button sits flush with the right edge: 320 - 1 = 319.
    EXPECT_EQ(f.table.deleteButton()->geometry().right(), f.table.width() - 1);
    EXPECT_EQ(*list.log, QStringList{QStringLiteral("willBegin 2")});

    QTest::mouseClick(f.table.deleteButton(), Qt::LeftButton);
    // The order is: end editing, then commit.
    EXPECT_EQ(*list.log, (QStringList{QStringLiteral("willBegin 2"), QStringLiteral("didEnd 2"),
                                      QStringLiteral("commit 2")}));
    EXPECT_EQ(f.table.deleteButtonRow(), -1);

    // A row that cannot be edited ignores the swipe; a tap elsewhere hides a shown button without selecting.
    list.log->clear();
    const int y4 = 44 * 4 + 20;
    // Row 4 is the one that editable rejects.
    drag(&f.table, QPoint(250, y4), QPoint(150, y4));
    EXPECT_EQ(f.table.deleteButtonRow(), -1);
    drag(&f.table, QPoint(250, y2), QPoint(150, y2));
    // 357 falls in row 8. The expected log has no "select 8", so this tap only hides the button.
    tap(&f.table, QPoint(100, 44 * 8 + 5));
    EXPECT_EQ(*list.log, (QStringList{QStringLiteral("willBegin 2"), QStringLiteral("didEnd 2")}));

    // The Delete key acts on the current row; scrolling hides the button.
    list.log->clear();
    f.table.setCurrentRow(5);
    // The Delete key only shows the button for the current row; it does not commit.
    QTest::keyClick(&f.table, Qt::Key_Delete);
    EXPECT_EQ(f.table.deleteButtonRow(), 5);
    drag(&f.table, QPoint(100, 400), QPoint(100, 300));
    EXPECT_EQ(f.table.deleteButtonRow(), -1);
    // Hiding the button by scrolling logs didEnd before endDragging.
    EXPECT_EQ(*list.log, (QStringList{QStringLiteral("willBegin 5"), QStringLiteral("didEnd 5"),
                                      QStringLiteral("endDragging")}));
}

TEST(TableView, ADestroyedDelegateIsNotCalled) {
    // The list is on the heap so it can be deleted mid-test. The shared log outlives it, so
    // entries can still be counted afterwards.
    auto* list = new ScriptedList(30);
    list->editable = [](int) { return true; };
    auto log = list->log;
    TableView table;
    table.resize(kWidth, kHeight);
    table.setDataSource(list);
    table.setDelegate(list);
    table.show();
    table.reloadData();
    // Swipes row 0, whose cell spans 0 to 43.
    drag(&table, QPoint(250, 30), QPoint(150, 30));
    ASSERT_EQ(table.deleteButtonRow(), 0);
    const int logged = log->size();
    delete list;
    // Every path that would call the delegate or the data source: nothing may touch the freed object.
    QTest::mouseClick(table.deleteButton(), Qt::LeftButton);
    drag(&table, QPoint(100, 300), QPoint(100, 100));
    tap(&table, QPoint(100, 100));
    table.setContentOffset(QPointF(0, 50), false);
    table.reloadData();
    // An unchanged log shows that no callback reached the deleted list.
    EXPECT_EQ(log->size(), logged);
    // After reloadData the table treats the missing data source as empty.
    EXPECT_EQ(table.numberOfRows(), 0);
}

}  // namespace

#pragma once

#include "lib/core/DelegatePointer.h"
#include "widgets/TableViewCell.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QScrollBar;
class QTimer;
class QVariantAnimation;
class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfRows(TableView*) = 0;
    // Typically through dequeueReusableCell; the table takes the cell (reparents it).
    virtual TableViewCell* cellForRow(TableView*, int row) = 0;
    virtual double heightForRow(TableView*, int row) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual void scrollViewDidScroll(TableView*) {}
    // The mouse was released after a drag, or a wheel over-scroll ended.
    virtual void scrollViewDidEndDragging(TableView*) {}
    virtual bool canEditRow(TableView*, int) { return false; }
    virtual void willBeginEditingRow(TableView*, int) {}  // delete button shown for row
    virtual void didEndEditingRow(TableView*, int) {}     // delete button hidden
    virtual void commitDeleteRow(TableView*, int) {}      // delete button pressed
    virtual void didSelectRow(TableView*, int) {}
    // Enter on the current row: what a click on the row's main control does. Without it, a tap's choice.
    virtual void activateRow(TableView* table, int row) { didSelectRow(table, row); }
    virtual void contextMenuForRow(TableView*, int, QPoint) {}
};

// A virtualised vertical list. Only the rows in view plus one screen above and below exist as cells;
// the rest are numbers: heights are asked only for rows whose position must be known and are summed in
// a Fenwick tree, other rows count with estimatedRowHeight until measured. When a measured row above the
// view turns out taller or shorter than its estimate, the offset moves with it so the rows on screen stay
// where they are.
//
// The keyboard works on a current row, framed while the window is walked by keyboard: Up and Down step,
// Page Up and Page Down move a screen, Home and End go to the ends, always keeping the row in view.
// Delete shows the row's delete button as a swipe does; Enter then presses it and Escape or Delete
// again hides it; otherwise Enter activates the row. Tab leaves the list in one step: its rows'
// controls are reached through their row, not one by one.
//
// Coordinates: contentOffset is in content points (y of the content at the top of the view; negative =
// pulled down past the top). rectForRow and rowAtPoint are in the table widget's own coordinates.
class TableView : public QWidget {
    Q_OBJECT
public:
    enum RowAnimation { Fade, Left, Right, Top, None };
    static constexpr int kUpdateAnimationMs = 300;
    static constexpr int kDeleteButtonWidth = 60;

    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    void setDataSource(TableViewDataSource* dataSource);
    void setDelegate(TableViewDelegate* delegate);
    // A free cell of that identifier, prepared for reuse; nullptr when none is free.
    TableViewCell* dequeueReusableCell(const QString& identifier);
    void reloadData();

    // Changes between these are applied at endUpdates and animated over 0.3 s. Without them each change
    // applies at once (still animated). Deleted and reloaded rows are indexes before the changes,
    // inserted rows are indexes after them, as the data source answers at endUpdates.
    void beginUpdates();
    void endUpdates();
    void insertRows(const QList<int>& rows, RowAnimation animation);
    void deleteRows(const QList<int>& rows, RowAnimation animation);
    void reloadRows(const QList<int>& rows, RowAnimation animation);
    void invalidateRowHeight(int row);

    QPointF contentOffset() const;
    void setContentOffset(QPointF offset, bool animated);
    double contentHeight() const;
    double topInset() const;
    void setTopInset(double inset, bool animated);
    void setScrollsToTop(bool on);
    bool scrollsToTop() const;
    // Scrolls to the top when scrollsToTop allows it; answers whether it did.
    bool scrollToTopIfAllowed();

    void setBackgroundView(QWidget* view);
    QWidget* backgroundView() const;
    void setHeaderView(QWidget* view);
    QWidget* headerView() const;

    QList<TableViewCell*> visibleCells() const;
    TableViewCell* cellForRow(int row) const;
    QList<int> rowsForVisibleCells() const;
    int rowForCell(const TableViewCell* cell) const;  // -1 when the cell is not live
    int rowAtPoint(QPoint point) const;               // -1 outside every row
    QRect rectForRow(int row) const;
    int numberOfRows() const;
    double estimatedRowHeight = 200;
    int liveCellCount() const;
    bool isRowHeightKnown(int row) const;
    bool isDragging() const;
    bool isAnimatingUpdates() const;
    // A quick flick keeps scrolling after the release and slows down (on by default).
    void setKineticScrollingEnabled(bool on);

    // Swipe-to-delete. The table shows and hides the button; the screen slides its cell.
    void showDeleteButtonForRow(int row);
    void hideDeleteButton();
    int deleteButtonRow() const;
    QAbstractButton* deleteButton() const;
    // The row that the Delete key and the keyboard act on.
    int currentRow() const;
    void setCurrentRow(int row);
    // The frame round the current row (for tests and pictures); shown only while walked by keyboard.
    QWidget* currentRowFrame() const;
    // Makes `row` current and scrolls it to the top (as far as the content allows).
    void scrollToRow(int row);

signals:
    void scrolled();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Live {
        TableViewCell* cell;
        double fromY;  // y where an update animation started (content points), NaN when not moving
    };
    struct Dying {
        QPointer<TableViewCell> cell;
        QRectF from;  // content rect
        RowAnimation animation;
    };
    struct PendingUpdates {
        QList<int> inserts;
        QList<int> deletes;
        QList<int> reloads;
        RowAnimation insertAnimation = Fade;
        RowAnimation deleteAnimation = Fade;
    };

    // Heights: a Fenwick tree over the row heights (measured or estimated).
    void resetHeights(int count);
    double heightOf(int row) const;
    void setHeight(int row, double h);
    double rowY(int row) const;  // content y of the row's top
    int rowAtContentY(double y) const;
    void ensureMeasured(int row);

    double minOffsetY() const;
    double maxOffsetY() const;
    void applyOffset(double y, bool userScroll);
    void layoutCells();
    void positionCell(TableViewCell* cell, int row, double y);
    void recycle(TableViewCell* cell);
    void applyUpdates(PendingUpdates updates);
    void applyUnlessBatched();
    void stepUpdateAnimation(double t);
    void finishUpdateAnimation();
    void updateScrollBar();
    void placeDeleteButton();
    void announceCurrentRow();
    void placeCurrentRowFrame();
    // Makes `row` current and scrolls as little as needed to show it whole (its top when it is taller
    // than the view).
    void moveCurrentRow(int row);
    void settle();  // springs back inside the bounds after a drag or over-scroll

    // Pointer handling (mouse events of the table and of every widget inside it).
    bool handlePress(QWidget* receiver, QMouseEvent* event);
    bool handleMove(QMouseEvent* event);
    bool handleRelease(QMouseEvent* event);
    bool handleWheel(QWheelEvent* event);
    bool ownsWidget(QObject* object) const;

    DelegatePointer<TableViewDataSource> dataSource_;
    DelegatePointer<TableViewDelegate> delegate_;
    int rowCount_ = 0;
    std::vector<double> heights_;
    std::vector<char> known_;
    std::vector<double> tree_;
    double total_ = 0;
    double offsetY_ = 0;
    double topInset_ = 0;
    bool scrollsToTop_ = true;
    bool inLayout_ = false;
    QMap<int, Live> live_;
    QHash<QString, QList<TableViewCell*>> pool_;
    QList<Dying> dying_;
    int updateDepth_ = 0;
    PendingUpdates pending_;
    QPointer<QVariantAnimation> updateAnimation_;
    QPointer<QVariantAnimation> offsetAnimation_;
    QPointer<QVariantAnimation> insetAnimation_;
    QHash<TableViewCell*, RowAnimation> appearing_;
    QPointer<QWidget> background_;
    QPointer<QWidget> header_;
    QScrollBar* scrollBar_;
    bool syncingScrollBar_ = false;
    QAbstractButton* deleteButton_;
    int deleteRow_ = -1;
    int currentRow_ = -1;
    QWidget* currentRowFrame_;

    // Pointer state.
    enum class Gesture { None, Pending, Scrolling, Swiping, Ignored };
    Gesture gesture_ = Gesture::None;
    QPoint pressGlobal_;
    double pressOffsetY_ = 0;
    QPointer<QWidget> pressReceiver_;
    int pressRow_ = -1;
    bool pressHidDeleteButton_ = false;
    bool cancellingPress_ = false;  // the table's own release to the pressed widget is under way
    QElapsedTimer moveClock_;
    double velocity_ = 0;  // points per ms, for the fling after a drag
    double lastMoveY_ = 0;
    QTimer* wheelEndTimer_;
    bool wheelOverscroll_ = false;
    bool kinetic_ = true;
};

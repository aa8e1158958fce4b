/*
 * A vertically scrolling list widget that creates cells only for a window of rows around the
 * viewport and asks the data source for each row's height lazily. It keeps those heights as prefix
 * sums in a Fenwick tree, so finding a row's top or the row under a point takes logarithmic time.
 * Cells come from the data source and return to per-identifier pools when they leave the window.
 * An application-wide event filter turns presses inside any child widget into taps, vertical drags
 * with rubber-banding and flings, or leftward swipes that reveal a delete button. Batched insert,
 * delete and reload calls map old rows to new ones, keep measured heights and animate the cells
 * with one QVariantAnimation. The arrow and page keys move a framed current row without moving
 * keyboard focus.
 */
#include "widgets/TableView.h"

#include "platform/MainThread.h"
#include "widgets/Accessibility.h"
#include "widgets/FocusRing.h"
#include "widgets/PlainButton.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kDragThreshold = 8;         // points of movement before a press becomes a drag
constexpr double kRubberBand = 0.5;       // a pull past the edge moves the content half as far
// Duration of the animated offset changes (settling, scroll to top) and of a shrinking top inset.
constexpr int kSettleMs = 300;
// Quiet time after the last wheel event that pulled past the top; when it passes, the pull ends as
// a released drag would.
constexpr int kWheelEndMs = 180;
constexpr double kWheelStep = 60;         // points per notch
constexpr int kSwipeThreshold = 30;       // points to the left that reveal the delete button
// Together with the deceleration below, a fling travels v·|v|/(2a): 1 point per ms gives 1/0.005 =
// 200 points, over 1/0.0025 = 400 ms.
constexpr double kMinFlingVelocity = 0.3; // points per ms
constexpr double kFlingDeceleration = 0.0025;  // points per ms²
constexpr int kScrollBarWidth = 6;
// Bounds the measure-and-recompute loop in layoutCells: measuring rows can change which rows fall
// in the window, which can bring in more rows to measure.
constexpr int kMaxLayoutPasses = 8;
// A synthesized release is placed here so the widget that got the press sees it land outside
// itself and does not count it as a click.
const QPoint kFarAway(-100000, -100000);
constexpr int kCurrentRowInset = 2;  // the current row's frame lies this far inside the row

// Drawn over the cells, and never in the way of the pointer.
class CurrentRowFrame : public QWidget {
public:
    // Created hidden; placeCurrentRowFrame sizes it, shows it and raises it above the cells.
    explicit CurrentRowFrame(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    // Draws FocusRing's ring over the frame's whole rectangle, using the table (its parent) to
    // decide whether the ring is wanted.
    void paintEvent(QPaintEvent*) override {
        // The walk may have ended (a click elsewhere) before the table placed the frame again.
        if (!FocusRing::isVisible(parentWidget())) return;
        QPainter p(this);
        FocusRing::paint(p, QRectF(rect()), 6);
    }
};
}  // namespace

TableView::TableView(QWidget* parent)
    : QWidget(parent), scrollBar_(new QScrollBar(Qt::Vertical, this)), deleteButton_(nullptr),
      currentRowFrame_(new CurrentRowFrame(this)),
      wheelEndTimer_(new QTimer(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // paintEvent draws nothing, so the palette background filled here is what shows between and
    // behind the cells.
    setAutoFillBackground(true);
    // The handle colour is read from Theme::palette() inside the lambda, not fixed once in a
    // string.
    Theme::styleSheet(scrollBar_, [] {
        return QStringLiteral(
                   "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 1px 2px 0; }"
                   "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
                   "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                   "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(Theme::css(Theme::palette().scrollHandle));
    });
    // Stays hidden until updateScrollBar finds content taller than the view.
    scrollBar_->hide();
    // The syncingScrollBar_ guard stops updateScrollBar's own setValue from coming back here as a
    // user scroll, which would hide the delete button on every layout.
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (!syncingScrollBar_) applyOffset(v, true);
    });

    auto* del = new PlainButton(tr("删除"), this);
    Theme::follow(del, [del] {
        del->setColors(Theme::palette().textOnDark, Theme::palette().destructive,
                       Theme::palette().destructivePressed);
    });
    del->setBold(true);
    // Reached from the row: Delete shows it and Enter presses it, so Tab does not stop on it.
    del->setFocusPolicy(Qt::NoFocus);
    del->setAccessibleDescription(tr("删除这一行"));
    del->hide();
    connect(del, &QAbstractButton::clicked, this, [this] {
        // The row is read before hideDeleteButton resets deleteRow_ to -1; the delegate is told
        // editing ended before it is asked to commit the delete.
        const int row = deleteRow_;
        if (row < 0) return;
        hideDeleteButton();
        if (TableViewDelegate* d = delegate_.get()) d->commitDeleteRow(this, row);
    });
    deleteButton_ = del;

    // Each wheel event that pulls past the top restarts this timer. On timeout the pull ends like
    // a released drag: the delegate hears the end of dragging and settle springs the list back.
    wheelEndTimer_->setSingleShot(true);
    wheelEndTimer_->setInterval(kWheelEndMs);
    connect(wheelEndTimer_, &QTimer::timeout, this, [this] {
        if (!wheelOverscroll_) return;
        wheelOverscroll_ = false;
        if (TableViewDelegate* d = delegate_.get()) d->scrollViewDidEndDragging(this);
        settle();
    });
    // Cells are full of widgets that would take the mouse; the table watches every press inside it so a
    // drag that starts on a label or a button still scrolls.
    qApp->installEventFilter(this);
}

// The filter was installed on the whole application, so it must be removed here. Stopping a
// running animation also deletes it (each starts with DeleteWhenStopped), so none of their lambdas
// fires again.
TableView::~TableView() {
    qApp->removeEventFilter(this);
    if (updateAnimation_) updateAnimation_->stop();
    if (offsetAnimation_) offsetAnimation_->stop();
    if (insetAnimation_) insetAnimation_->stop();
}

void TableView::setDataSource(TableViewDataSource* dataSource) { dataSource_ = dataSource; }
void TableView::setDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }

// ---- heights ---------------------------------------------------------------------------------------

void TableView::resetHeights(int count) {
    // A negative count is treated as zero. Every row goes back to estimatedRowHeight and is marked
    // unmeasured.
    rowCount_ = std::max(0, count);
    heights_.assign(rowCount_, estimatedRowHeight);
    known_.assign(rowCount_, 0);
    // A Fenwick tree of equal values builds in linear time.
    tree_.assign(rowCount_ + 1, 0.0);
    // The tree is 1-based; node i holds the sum of rows (i − lowbit(i), i]. Each node passes its
    // sum to its parent i + lowbit(i). For 3 rows of 44: tree[1]=44, tree[2]=88, tree[3]=44.
    for (int i = 1; i <= rowCount_; ++i) {
        tree_[i] += estimatedRowHeight;
        const int parent = i + (i & -i);
        if (parent <= rowCount_) tree_[parent] += tree_[i];
    }
    // The total is kept apart so contentHeight and maxOffsetY need no walk of the tree.
    total_ = estimatedRowHeight * rowCount_;
}

// No bounds check; callers pass rows in [0, rowCount_).
double TableView::heightOf(int row) const { return heights_[row]; }

// Adds the change in height to every node whose range covers the row, walking i += lowbit(i) from
// row + 1. With 3 rows, row 0 updates nodes 1 and 2, and row 2 updates only node 3.
void TableView::setHeight(int row, double h) {
    const double delta = h - heights_[row];
    heights_[row] = h;
    if (delta == 0) return;
    for (int i = row + 1; i <= rowCount_; i += i & -i) tree_[i] += delta;
    total_ += delta;
}

// The top of a row in content coordinates, which is the sum of all heights before it. The row is
// capped at rowCount_, so rowY(rowCount_) equals the total. With 3 rows of 44, rowY(2) reads only
// tree[2] = 88.
double TableView::rowY(int row) const {
    double sum = 0;
    for (int i = std::min(row, rowCount_); i > 0; i -= i & -i) sum += tree_[i];
    return sum;
}

int TableView::rowAtContentY(double y) const {
    // Above the content the answer is row 0, and -1 only when there are no rows; at or past the
    // bottom it is the last row.
    if (rowCount_ == 0 || y < 0) return y < 0 && rowCount_ > 0 ? 0 : -1;
    if (y >= total_) return rowCount_ - 1;
    // Descend the tree for the last row whose top is <= y.
    int pos = 0;
    double remaining = y;
    int step = 1;
    while (step * 2 <= rowCount_) step *= 2;
    for (; step > 0; step /= 2) {
        const int next = pos + step;
        if (next <= rowCount_ && tree_[next] <= remaining) {
            pos = next;
            remaining -= tree_[next];
        }
    }
    // Keeps the result a valid row index.
    return std::min(pos, rowCount_ - 1);
}

void TableView::ensureMeasured(int row) {
    // Rows already measured are not asked again. known_ is set before asking, so a nested call for
    // the same row returns at once.
    if (row < 0 || row >= rowCount_ || known_[row]) return;
    known_[row] = 1;
    TableViewDataSource* ds = dataSource_.get();
    // A negative answer counts as zero height. Without a data source the estimate stays.
    const double h = ds ? std::max(0.0, ds->heightForRow(this, row)) : estimatedRowHeight;
    setHeight(row, h);
}

bool TableView::isRowHeightKnown(int row) const { return row >= 0 && row < rowCount_ && known_[row]; }

// The old height stays in the tree until the next layout measures the row again. That layout runs
// from the event loop, not inside the caller.
void TableView::invalidateRowHeight(int row) {
    if (row < 0 || row >= rowCount_) return;
    known_[row] = 0;
    QTimer::singleShot(0, this, [this] { layoutCells(); });
}

double TableView::contentHeight() const { return total_; }
int TableView::numberOfRows() const { return rowCount_; }

// ---- offsets ---------------------------------------------------------------------------------------

double TableView::minOffsetY() const { return -topInset_; }
double TableView::maxOffsetY() const { return std::max(minOffsetY(), total_ - height()); }

QPointF TableView::contentOffset() const { return QPointF(0, offsetY_); }

void TableView::setContentOffset(QPointF offset, bool animated) {
    // A fling or settle already running is stopped, so two animations never drive the offset at
    // once.
    if (offsetAnimation_) offsetAnimation_->stop();
    if (!animated) {
        applyOffset(offset.y(), false);
        return;
    }
    auto* anim = new QVariantAnimation(this);
    anim->setStartValue(offsetY_);
    anim->setEndValue(offset.y());
    anim->setDuration(kSettleMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    // Animated steps go through applyOffset as non-user scrolls, so they leave the delete button
    // in place.
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { applyOffset(v.toDouble(), false); });
    offsetAnimation_ = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void TableView::applyOffset(double y, bool userScroll) {
    // Only a user scroll that really moves the list hides the delete button.
    if (userScroll && deleteRow_ >= 0 && y != offsetY_) hideDeleteButton();
    const bool changed = y != offsetY_;
    offsetY_ = y;
    // Layout runs even when the offset is unchanged, so callers can use this to place cells again;
    // the signal and the delegate hear only real changes.
    layoutCells();
    if (!changed) return;
    emit scrolled();
    if (TableViewDelegate* d = delegate_.get()) d->scrollViewDidScroll(this);
}

double TableView::topInset() const { return topInset_; }

void TableView::setTopInset(double inset, bool animated) {
    if (insetAnimation_) insetAnimation_->stop();
    // While a finger drags, the offset is left alone so the pull in progress keeps its position.
    const bool dragging = gesture_ == Gesture::Scrolling;
    if (!animated || inset >= topInset_) {
        // A larger inset only moves the resting edge down: a list pulled past it springs back to it.
        topInset_ = inset;
        if (!dragging && offsetY_ < -inset) {
            // An animated change springs back through settle; an unanimated one jumps to the new
            // edge.
            if (animated) settle();
            else applyOffset(-inset, false);
        }
        updateScrollBar();
        return;
    }
    // A shrinking inset pulls a list resting at the edge up with it.
    auto* anim = new QVariantAnimation(this);
    anim->setStartValue(topInset_);
    anim->setEndValue(inset);
    anim->setDuration(kSettleMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        topInset_ = v.toDouble();
        if (gesture_ != Gesture::Scrolling && offsetY_ < -topInset_) applyOffset(-topInset_, false);
        else updateScrollBar();
    });
    insetAnimation_ = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void TableView::setScrollsToTop(bool on) { scrollsToTop_ = on; }
bool TableView::scrollsToTop() const { return scrollsToTop_; }

// Returns whether it scrolled; the Home key moves the current row only when this succeeds.
bool TableView::scrollToTopIfAllowed() {
    if (!scrollsToTop_) return false;
    setContentOffset(QPointF(0, -topInset_), true);
    return true;
}

// Animates back only when the offset lies outside [min, max]. It is called after a drag, a
// fling-free release or the end of a wheel pull.
void TableView::settle() {
    const double target = std::clamp(offsetY_, minOffsetY(), maxOffsetY());
    if (target != offsetY_) setContentOffset(QPointF(0, target), true);
}

// ---- views -----------------------------------------------------------------------------------------

void TableView::setBackgroundView(QWidget* view) {
    // The previous view is deleted later unless it is passed again. The new one is reparented,
    // made to fill the table and lowered beneath the cells; resizeEvent keeps it filling the
    // table.
    if (background_ && background_ != view) background_->deleteLater();
    background_ = view;
    if (view) {
        view->setParent(this);
        view->setGeometry(rect());
        view->show();
        view->lower();
    }
}

QWidget* TableView::backgroundView() const { return background_; }

void TableView::setHeaderView(QWidget* view) {
    // Passing the current header again only lays out again.
    if (header_ == view) {
        layoutCells();
        return;
    }
    if (header_) header_->deleteLater();
    header_ = view;
    if (view) {
        view->setParent(this);
        view->show();
        // Kept under the scroll bar. layoutCells places it just above content y 0, inside the top
        // inset: with a 60-point header and offset −60 it sits at y 0.
        view->stackUnder(scrollBar_);
    }
    layoutCells();
}

QWidget* TableView::headerView() const { return header_; }

// ---- cells -----------------------------------------------------------------------------------------

TableViewCell* TableView::dequeueReusableCell(const QString& identifier) {
    // Returns the most recently pooled cell for the identifier, already reset by prepareForReuse.
    // nullptr means the data source must make a new one. The cell stays hidden until layoutCells
    // shows it.
    auto it = pool_.find(identifier);
    if (it == pool_.end() || it->isEmpty()) return nullptr;
    TableViewCell* cell = it->takeLast();
    cell->prepareForReuse();
    return cell;
}

void TableView::recycle(TableViewCell* cell) {
    if (!cell) return;
    // A cell going to the pool loses any opacity effect left by an update animation and its
    // appearing entry.
    cell->hide();
    cell->setGraphicsEffect(nullptr);
    appearing_.remove(cell);
    pool_[cell->reuseIdentifier()].append(cell);
}

int TableView::liveCellCount() const {
    // Counts every cell the table holds: live, dying and pooled.
    int n = live_.size() + dying_.size();
    for (const auto& list : pool_) n += list.size();
    return n;
}

TableViewCell* TableView::cellForRow(int row) const {
    auto it = live_.find(row);
    return it == live_.end() ? nullptr : it->cell;
}

int TableView::rowForCell(const TableViewCell* cell) const {
    // A linear search over live cells; pooled and dying cells give -1.
    for (auto it = live_.begin(); it != live_.end(); ++it)
        if (it->cell == cell) return it.key();
    return -1;
}

QList<int> TableView::rowsForVisibleCells() const {
    QList<int> rows;
    // Live cells reach a screen above and two screens below the view; only those that overlap [0,
    // height) are returned.
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        const double top = rowY(it.key()) - offsetY_;
        if (top < height() && top + heightOf(it.key()) > 0) rows.append(it.key());
    }
    return rows;
}

QList<TableViewCell*> TableView::visibleCells() const {
    QList<TableViewCell*> cells;
    for (int row : rowsForVisibleCells()) cells.append(live_.value(row).cell);
    return cells;
}

QRect TableView::rectForRow(int row) const {
    if (row < 0 || row >= rowCount_) return {};
    // View coordinates. The top is floored and the height ceiled so the rectangle covers a
    // fractional row completely; an invalid row gives an empty rectangle.
    return QRect(0, int(std::floor(rowY(row) - offsetY_)), width(), int(std::ceil(heightOf(row))));
}

int TableView::rowAtPoint(QPoint point) const {
    if (!rect().contains(point)) return -1;
    const double y = point.y() + offsetY_;
    // Unlike rowAtContentY, points in the top inset or below the last row give -1.
    if (y < 0 || y >= total_) return -1;
    return rowAtContentY(y);
}

void TableView::positionCell(TableViewCell* cell, int row, double contentY) {
    cell->setGeometry(0, int(std::lround(contentY - offsetY_)), width(), int(std::lround(heightOf(row))));
}

void TableView::layoutCells() {
    // A re-entrant call (for example from the data source during measuring or cell creation)
    // returns at once.
    if (inLayout_) return;
    inLayout_ = true;
    // At least 1, so the window of rows is not empty for a view of zero height.
    const double viewH = std::max(1, height());

    // Rows measured above the first visible row must not move what is on screen: remember where the
    // first visible row sits and restore it after measuring.
    int anchor = -1;
    double anchorScreenY = 0;
    // Only when scrolled into the content. Example: the anchor row 10 sits at screen y −5;
    // measuring row 8 from 44 to 100 moves rowY(10) down by 56, so the offset grows by 56 and row
    // 10 stays at −5.
    if (rowCount_ > 0 && offsetY_ > 0) {
        anchor = rowAtContentY(offsetY_);
        anchorScreenY = rowY(anchor) - offsetY_;
    }

    int first = 0, last = -1;
    for (int pass = 0; pass < kMaxLayoutPasses && rowCount_ > 0; ++pass) {
        // The window runs from one screen above the view to two screens below it. Each pass
        // measures the rows in it and recomputes it, stopping once a pass measures nothing.
        first = rowAtContentY(std::max(0.0, offsetY_ - viewH));
        last = rowAtContentY(offsetY_ + 2 * viewH);
        bool measured = false;
        for (int r = first; r <= last; ++r) {
            if (!known_[r]) {
                ensureMeasured(r);
                measured = true;
            }
        }
        if (anchor >= 0) {
            const double corrected = rowY(anchor) - anchorScreenY;
            // During an update animation the offset is held still; changes of under 0.01 are
            // ignored.
            if (std::abs(corrected - offsetY_) > 0.01 && !updateAnimation_) offsetY_ = corrected;
        }
        if (!measured) break;
    }

    // Cells that left the window of rows go to the pool first, so the data source can reuse them at once.
    for (auto it = live_.begin(); it != live_.end();) {
        if (it.key() < first || it.key() > last) {
            recycle(it->cell);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    TableViewDataSource* ds = dataSource_.get();
    for (int r = first; r <= last && ds; ++r) {
        if (live_.contains(r)) continue;
        TableViewCell* cell = ds->cellForRow(this, r);
        if (!cell) continue;
        // A cell returned without dequeue may still be in the pool; it is taken off the free list
        // so it is not handed out twice. New cells are reparented to the table.
        if (cell->parentWidget() == this) {
            // Handed out without dequeue (a data source keeping its own cells): off the free list.
            QList<TableViewCell*>& free = pool_[cell->reuseIdentifier()];
            free.removeOne(cell);
        } else {
            cell->setParent(this);
        }
        // Cells stay under the delete button.
        cell->stackUnder(deleteButton_);
        // NaN fromY means no starting point to animate from: the cell is placed straight at its
        // row.
        live_.insert(r, Live{cell, std::nan("")});
        cell->show();
    }
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        const double target = rowY(it.key());
        positionCell(it->cell, it.key(), target);
    }
    // During an update animation the animated positions replace the plain ones just set.
    if (updateAnimation_) stepUpdateAnimation(updateAnimation_->currentValue().toDouble());

    if (header_) header_->setGeometry(0, int(std::lround(-header_->height() - offsetY_)), width(), header_->height());
    placeDeleteButton();
    placeCurrentRowFrame();
    updateScrollBar();
    inLayout_ = false;
}

void TableView::updateScrollBar() {
    // The bar works in whole points from 0. The offset is clamped into the bar's range, so the top
    // inset and overscroll show as 0.
    syncingScrollBar_ = true;
    const int max = int(std::ceil(std::max(0.0, total_ - height())));
    scrollBar_->setRange(0, max);
    scrollBar_->setPageStep(height());
    scrollBar_->setSingleStep(int(kWheelStep));
    scrollBar_->setValue(int(std::clamp(offsetY_, 0.0, double(max))));
    // Shown only when the content is taller than the view.
    scrollBar_->setVisible(max > 0);
    scrollBar_->setGeometry(width() - kScrollBarWidth, 0, kScrollBarWidth, height());
    scrollBar_->raise();
    syncingScrollBar_ = false;
}

void TableView::reloadData() {
    PARCELO_CHECK_MAIN_THREAD();
    // Finishing the animation first sends dying cells to the pool and clears the appearing
    // effects.
    if (updateAnimation_) updateAnimation_->stop();
    finishUpdateAnimation();
    hideDeleteButton();
    // All live cells go to the pool before the data source is asked, so cellForRow can dequeue
    // them straight away.
    for (auto it = live_.begin(); it != live_.end(); ++it) recycle(it->cell);
    live_.clear();
    TableViewDataSource* ds = dataSource_.get();
    resetHeights(ds ? ds->numberOfRows(this) : 0);
    // The current row is clamped to the last row; with no rows it becomes -1.
    if (currentRow_ >= rowCount_) currentRow_ = rowCount_ - 1;
    // The lower bound is min(offset, minOffsetY), so a list pulled past the top stays where it is
    // and only an offset past the bottom is pulled in. The first layout measures rows and changes
    // total_, so the clamp and the layout run a second time with measured heights.
    offsetY_ = std::clamp(offsetY_, std::min(offsetY_, minOffsetY()), maxOffsetY());
    layoutCells();
    offsetY_ = std::clamp(offsetY_, std::min(offsetY_, minOffsetY()), maxOffsetY());
    layoutCells();
}

// ---- animated updates ------------------------------------------------------------------------------

void TableView::beginUpdates() { ++updateDepth_; }

void TableView::endUpdates() {
    // Only the outermost endUpdates applies the batch. pending_ is emptied before applying, so
    // changes made while applying start a new batch.
    PARCELO_CHECK(updateDepth_ > 0, "endUpdates after beginUpdates");
    if (--updateDepth_ > 0) return;
    PendingUpdates updates = std::move(pending_);
    pending_ = PendingUpdates{};
    applyUpdates(std::move(updates));
}

void TableView::applyUnlessBatched() {
    // Outside beginUpdates/endUpdates a change is a batch of its own.
    if (updateDepth_ > 0) return;
    beginUpdates();
    endUpdates();
}

void TableView::insertRows(const QList<int>& rows, RowAnimation animation) {
    pending_.inserts += rows;
    // The last animation given within a batch is used for all inserts; the same holds for deletes
    // below.
    pending_.insertAnimation = animation;
    applyUnlessBatched();
}

void TableView::deleteRows(const QList<int>& rows, RowAnimation animation) {
    pending_.deletes += rows;
    pending_.deleteAnimation = animation;
    applyUnlessBatched();
}

void TableView::reloadRows(const QList<int>& rows, RowAnimation animation) {
    pending_.reloads += rows;
    // Reloaded rows come in with the insert animation, which a reload overrides unless it passes
    // None.
    if (animation != None) pending_.insertAnimation = animation;
    applyUnlessBatched();
}

bool TableView::isAnimatingUpdates() const { return updateAnimation_ != nullptr; }

void TableView::applyUpdates(PendingUpdates u) {
    if (updateAnimation_) updateAnimation_->stop();
    // A running update is finished first, so its dying cells are pooled and every fromY is
    // cleared.
    finishUpdateAnimation();
    TableViewDataSource* ds = dataSource_.get();
    const int newCount = ds ? ds->numberOfRows(this) : 0;

    // Sorts, removes duplicates and drops rows out of range: deletes and reloads against the old
    // count, inserts against the new one.
    auto normalise = [](QList<int>& rows, int limit) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        rows.erase(std::remove_if(rows.begin(), rows.end(), [limit](int r) { return r < 0 || r >= limit; }),
                   rows.end());
    };
    normalise(u.deletes, rowCount_);
    normalise(u.reloads, rowCount_);
    normalise(u.inserts, newCount);
    // A reload is a delete and an insert of the same row, as the data source now answers it.
    std::vector<char> deleted(rowCount_, 0), reloaded(rowCount_, 0);
    for (int r : u.deletes) deleted[r] = 1;
    for (int r : u.reloads) reloaded[r] = 1;
    std::vector<char> inserted(newCount, 0);
    for (int r : u.inserts) inserted[r] = 1;
    // Reloads do not change the count. For example, 10 rows with 2 deleted and 1 inserted must
    // give 9; any other answer reloads everything without animation.
    if (rowCount_ - int(u.deletes.size()) + int(u.inserts.size()) != newCount) {
        // The changes do not explain the new count: nothing sensible to animate.
        qWarning("TableView: %d rows, %d deleted, %d inserted, but the data source answers %d; reloading",
                 rowCount_, int(u.deletes.size()), int(u.inserts.size()), newCount);
        reloadData();
        return;
    }

    // Surviving rows keep their order and their measured heights.
    std::vector<int> oldToNew(rowCount_, -1);
    {
        // Old rows are walked in order, skipping deleted ones, and each takes the next new index
        // that is not an insert. With 4 old rows, row 1 deleted and new row 0 inserted, the map is
        // 0→1, 1→−1, 2→2, 3→3.
        int n = 0;
        for (int o = 0; o < rowCount_; ++o) {
            if (deleted[o]) continue;
            while (n < newCount && inserted[n]) ++n;
            oldToNew[o] = n++;
        }
    }
    std::vector<double> oldHeights = heights_;
    std::vector<char> oldKnown = known_;
    std::vector<double> oldTops(rowCount_);
    // Old tops are needed only for rows that have live cells.
    for (auto it = live_.begin(); it != live_.end(); ++it) oldTops[it.key()] = rowY(it.key());
    const int oldCount = rowCount_;

    resetHeights(newCount);
    // Heights carry over to the new indices, except for reloaded rows and rows never measured,
    // which are measured again.
    for (int o = 0; o < oldCount; ++o) {
        const int n = oldToNew[o];
        if (n < 0 || reloaded[o] || !oldKnown[o]) continue;
        known_[n] = 1;
        setHeight(n, oldHeights[o]);
    }

    QMap<int, Live> moved;
    // Cells of deleted rows die with the delete animation and ignore the mouse. Cells of reloaded
    // rows fade out, or vanish with None. Surviving cells move to their new index and keep their
    // old top as fromY.
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        const int o = it.key();
        const int n = oldToNew[o];
        const QRectF from(0, oldTops[o], width(), oldHeights[o]);
        if (n < 0) {
            it->cell->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            dying_.append(Dying{it->cell, from, u.deleteAnimation});
        } else if (reloaded[o]) {
            dying_.append(Dying{it->cell, from, u.insertAnimation == None ? None : Fade});
        } else {
            moved.insert(n, Live{it->cell, oldTops[o]});
        }
    }
    live_ = moved;
    if (deleteRow_ >= 0) {
        // The delete button follows its row, or hides when the row is gone.
        const int n = deleteRow_ < oldCount ? oldToNew[deleteRow_] : -1;
        if (n < 0) hideDeleteButton();
        else deleteRow_ = n;
    }
    if (currentRow_ >= 0 && currentRow_ < oldCount) {
        // A deleted current row hands over to the row that takes its place, so Delete can go on.
        int n = -1;
        // The current row goes to the first surviving row at or after it. Current row 5 deleted
        // with old row 6 surviving as new 5 gives 5. With no survivor after it, the new last row
        // is used, or -1 when no rows remain.
        for (int o = currentRow_; o < oldCount && n < 0; ++o) n = oldToNew[o];
        currentRow_ = n >= 0 ? n : newCount - 1;
    } else {
        currentRow_ = -1;
    }

    // The content offset stays where it was (clamped), as a person reading a row expects when rows
    // change far away; the rows move under it.
    const double savedOffset = std::clamp(offsetY_, std::min(offsetY_, minOffsetY()), maxOffsetY());
    QList<TableViewCell*> before;
    for (const auto& l : live_) before.append(l.cell);
    // Cleared so the layout below runs even when this update was started from inside a layout.
    inLayout_ = false;
    offsetY_ = savedOffset;
    // Measuring new rows here must not shift the offset: the anchor rule is for scrolling.
    const auto anim = new QVariantAnimation(this);
    // Set before layoutCells, so its anchor correction leaves the offset alone and its final step
    // uses the animation's positions.
    updateAnimation_ = anim;
    layoutCells();
    // Measuring new rows changed total_, so the offset is clamped again with the same rule.
    offsetY_ = std::clamp(offsetY_, std::min(offsetY_, minOffsetY()), maxOffsetY());

    // Cells that came in through this update fade or slide in.
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        // Cells not live before this layout came from the data source for inserted or reloaded
        // rows, and they get the insert animation.
        if (before.contains(it->cell)) continue;
        appearing_.insert(it->cell, u.insertAnimation);
    }
    for (const Dying& d : dying_) {
        if (!d.cell) continue;
        // Dying cells are shown above the live cells. The delete button and scroll bar are then
        // raised above them.
        d.cell->show();
        d.cell->raise();
    }
    deleteButton_->raise();
    scrollBar_->raise();

    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    anim->setDuration(kUpdateAnimationMs);
    anim->setEasingCurve(QEasingCurve::InOutQuad);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { stepUpdateAnimation(v.toDouble()); });
    connect(anim, &QVariantAnimation::finished, this, [this] { finishUpdateAnimation(); });
    // Places every cell at its starting state before the first frame is drawn.
    stepUpdateAnimation(0);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace {
void setOpacity(QWidget* w, double opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    // At full opacity the effect is removed instead of kept at 1; values below 0 are clamped.
    if (opacity >= 1.0) {
        if (effect) w->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, opacity));
}
}  // namespace

void TableView::stepUpdateAnimation(double t) {
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        const double target = rowY(it.key());
        double y = target;
        // The eased t interpolates linearly from the old top to the new: fromY 100, target 144 and
        // t 0.5 give 122.
        if (!std::isnan(it->fromY)) y = it->fromY + (target - it->fromY) * t;
        positionCell(it->cell, it.key(), y);
        auto appear = appearing_.find(it->cell);
        if (appear != appearing_.end()) {
            switch (*appear) {
                case Fade:
                    setOpacity(it->cell, t);
                    break;
                case Left:
                    // Left and Right slide in from one table width off that side; Top drops from
                    // one row height above while it fades in.
                    it->cell->move(int(-width() * (1 - t)), it->cell->y());
                    break;
                case Right:
                    it->cell->move(int(width() * (1 - t)), it->cell->y());
                    break;
                case Top:
                    setOpacity(it->cell, t);
                    it->cell->move(0, int(std::lround(y - offsetY_ - heightOf(it.key()) * (1 - t))));
                    break;
                case None:
                    break;
            }
        }
    }
    for (const Dying& d : dying_) {
        if (!d.cell) continue;
        // Dying cells keep their old content top minus the current offset, so they scroll with the
        // view while they leave.
        const int y = int(std::lround(d.from.y() - offsetY_));
        const int w = width();
        switch (d.animation) {
            case Fade:
                d.cell->setGeometry(0, y, w, int(d.from.height()));
                setOpacity(d.cell, 1 - t);
                break;
            case Left:
                d.cell->setGeometry(int(-w * t), y, w, int(d.from.height()));
                break;
            case Right:
                d.cell->setGeometry(int(w * t), y, w, int(d.from.height()));
                break;
            case Top:
                // Top moves the cell up by its own height as it fades out. None hides the cell at
                // once.
                d.cell->setGeometry(0, int(y - d.from.height() * t), w, int(d.from.height()));
                setOpacity(d.cell, 1 - t);
                break;
            case None:
                d.cell->hide();
                break;
        }
    }
}

void TableView::finishUpdateAnimation() {
    // Dying cells take the mouse again before they go to the pool.
    for (const Dying& d : dying_) {
        if (!d.cell) continue;
        d.cell->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        recycle(d.cell);
    }
    dying_.clear();
    for (auto it = appearing_.begin(); it != appearing_.end(); ++it) it.key()->setGraphicsEffect(nullptr);
    appearing_.clear();
    // Clearing fromY lets the next layout place survivors straight at their rows.
    for (auto& l : live_) l.fromY = std::nan("");
    updateAnimation_ = nullptr;
    // Skipped inside a layout, which places the cells itself.
    if (!inLayout_) layoutCells();
}

// ---- swipe to delete -------------------------------------------------------------------------------

void TableView::showDeleteButtonForRow(int row) {
    if (row < 0 || row >= rowCount_) return;
    TableViewDelegate* d = delegate_.get();
    // Needs a delegate that allows editing the row. Showing it on the same row again does nothing.
    // Another row's button is hidden first, so the delegate hears didEndEditingRow for the old row
    // before willBeginEditingRow for the new one.
    if (!d || !d->canEditRow(this, row)) return;
    if (deleteRow_ == row) return;
    if (deleteRow_ >= 0) hideDeleteButton();
    deleteRow_ = row;
    // The swiped row also becomes the current row.
    currentRow_ = row;
    placeDeleteButton();
    deleteButton_->show();
    deleteButton_->raise();
    if (TableViewDelegate* del = delegate_.get()) del->willBeginEditingRow(this, row);
}

void TableView::hideDeleteButton() {
    if (deleteRow_ < 0) return;
    const int row = deleteRow_;
    // deleteRow_ is reset before the delegate is told, so the delegate already sees no row being
    // edited.
    deleteRow_ = -1;
    deleteButton_->hide();
    if (TableViewDelegate* d = delegate_.get()) d->didEndEditingRow(this, row);
}

int TableView::deleteButtonRow() const { return deleteRow_; }
QAbstractButton* TableView::deleteButton() const { return deleteButton_; }

void TableView::placeDeleteButton() {
    if (deleteRow_ < 0) return;
    const QRect r = rectForRow(deleteRow_);
    // Pinned to the right edge of the row (r.right() + 1 is the table's width), at the row's
    // height.
    deleteButton_->setGeometry(r.right() + 1 - kDeleteButtonWidth, r.top(), kDeleteButtonWidth, r.height());
}

int TableView::currentRow() const { return currentRow_; }

void TableView::setCurrentRow(int row) {
    // An out-of-range row clears the current row.
    currentRow_ = row >= 0 && row < rowCount_ ? row : -1;
    placeCurrentRowFrame();
}

QWidget* TableView::currentRowFrame() const { return currentRowFrame_; }

void TableView::placeCurrentRowFrame() {
    // The frame shows only while FocusRing reports the table's ring as visible and a current row
    // exists.
    const bool shows = currentRow_ >= 0 && currentRow_ < rowCount_ && FocusRing::isVisible(this);
    if (!shows) {
        currentRowFrame_->hide();
        return;
    }
    currentRowFrame_->setGeometry(
        rectForRow(currentRow_)
            .adjusted(kCurrentRowInset, kCurrentRowInset, -kCurrentRowInset, -kCurrentRowInset));
    currentRowFrame_->show();
    currentRowFrame_->raise();
    // The frame lies above the cells but under the delete button and the scroll bar.
    deleteButton_->raise();
    scrollBar_->raise();
}

void TableView::moveCurrentRow(int row) {
    if (rowCount_ == 0) return;
    // The row is clamped into range, so Up on row 0 and Down on the last row stay put.
    currentRow_ = std::clamp(row, 0, rowCount_ - 1);
    // The question was about the row the keys have left.
    if (deleteRow_ >= 0 && deleteRow_ != currentRow_) hideDeleteButton();
    ensureMeasured(currentRow_);
    const double top = rowY(currentRow_);
    const double bottom = top + heightOf(currentRow_);
    // A row above the view, or taller than the view, gets its top aligned, never lower than the
    // largest offset. A row below the view gets its bottom aligned: view 300, offset 200, row
    // 600–644 gives offset 344.
    if (top < offsetY_ || bottom - top > height())
        setContentOffset(QPointF(0, std::min(top, std::max(minOffsetY(), maxOffsetY()))), false);
    else if (bottom > offsetY_ + height())
        setContentOffset(QPointF(0, bottom - height()), false);
    FocusRing::noteKeyboardWalk(this);
    placeCurrentRowFrame();
    announceCurrentRow();
}

void TableView::announceCurrentRow() {
    // The keys move the row, not the focus: a screen reader is told which row it is on.
    TableViewCell* cell = hasFocus() && currentRow_ >= 0 ? cellForRow(currentRow_) : nullptr;
    if (cell) Accessibility::focusItem(cell->accessibleItem());
}

void TableView::scrollToRow(int row) {
    setCurrentRow(row);
    if (currentRow_ < 0) return;
    ensureMeasured(currentRow_);
    // Puts the row's top at the view's top, clamped into the scroll range.
    setContentOffset(QPointF(0, std::clamp(rowY(currentRow_), minOffsetY(), std::max(minOffsetY(), maxOffsetY()))), false);
}

// ---- events ----------------------------------------------------------------------------------------

void TableView::resizeEvent(QResizeEvent*) {
    if (background_) background_->setGeometry(rect());
    if (auto* headerView = header_.data()) headerView->resize(width(), headerView->height());
    layoutCells();
}

// Nothing to draw: the filled background and the child widgets cover the table.
void TableView::paintEvent(QPaintEvent*) {}

bool TableView::ownsWidget(QObject* object) const {
    auto* w = qobject_cast<QWidget*>(object);
    // The scroll bar and its parts are left out, so dragging the bar is not taken for a drag of
    // the list.
    return w && (w == this || isAncestorOf(w)) && w != scrollBar_ && !scrollBar_->isAncestorOf(w);
}

bool TableView::eventFilter(QObject* watched, QEvent* event) {
    // Tab or Shift+Tab onto any widget inside the table sends focus to the table itself.
    if (event->type() == QEvent::FocusIn && watched != this && ownsWidget(watched)) {
        // Shift+Tab from the next control comes back to the list, not into the last row's button.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) setFocus(reason);
        return false;
    }
    // Only mouse and wheel events go further; every other event passes on unchanged.
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
        case QEvent::Wheel:
            break;
        default:
            return QWidget::eventFilter(watched, event);
    }
    // The release the table itself sends to the pressed widget passes through here too; it belongs to
    // that widget, not to the drag, which goes on.
    if (cancellingPress_) return false;
    if (!ownsWidget(watched)) return false;
    // The delete button handles its own presses, but a wheel over it still scrolls the list.
    if (watched == deleteButton_ && event->type() != QEvent::Wheel) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            return handlePress(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event));
        case QEvent::MouseMove:
            return handleMove(static_cast<QMouseEvent*>(event));
        case QEvent::MouseButtonRelease:
            return handleRelease(static_cast<QMouseEvent*>(event));
        case QEvent::Wheel:
            return handleWheel(static_cast<QWheelEvent*>(event));
        default:
            return false;
    }
}

bool TableView::handlePress(QWidget* receiver, QMouseEvent* event) {
    // A right press on a row asks the delegate for a context menu and is consumed; other non-left
    // presses pass through.
    if (event->button() != Qt::LeftButton) {
        if (event->button() == Qt::RightButton) {
            const int row = rowAtPoint(mapFromGlobal(event->globalPosition().toPoint()));
            if (row >= 0) {
                if (TableViewDelegate* d = delegate_.get()) d->contextMenuForRow(this, row, event->globalPosition().toPoint());
                return true;
            }
        }
        return false;
    }
    // A press stops a running fling or settle, so a finger catches the list.
    if (offsetAnimation_) offsetAnimation_->stop();
    gesture_ = Gesture::Pending;
    pressGlobal_ = event->globalPosition().toPoint();
    pressOffsetY_ = offsetY_;
    pressReceiver_ = receiver;
    pressRow_ = rowAtPoint(mapFromGlobal(pressGlobal_));
    pressHidDeleteButton_ = false;
    velocity_ = 0;
    lastMoveY_ = pressGlobal_.y();
    moveClock_.start();
    // Pressing a row makes it current and ends a keyboard walk, so the frame hides.
    if (pressRow_ >= 0) currentRow_ = pressRow_;
    FocusRing::endKeyboardWalk(this);
    placeCurrentRowFrame();
    // A tap anywhere while the delete button shows only hides it.
    if (deleteRow_ >= 0) {
        hideDeleteButton();
        pressHidDeleteButton_ = true;
        return true;
    }
    // The press still reaches the widget under it (a button, a link); a drag takes it back later.
    return false;
}

bool TableView::handleMove(QMouseEvent* event) {
    if (gesture_ == Gesture::None || gesture_ == Gesture::Ignored || !(event->buttons() & Qt::LeftButton))
        return false;
    const QPoint pos = event->globalPosition().toPoint();
    const QPoint delta = pos - pressGlobal_;
    if (gesture_ == Gesture::Pending) {
        // A press stays a possible tap until it has moved 8 points (Manhattan distance).
        if (delta.manhattanLength() < kDragThreshold) return false;
        TableViewDelegate* d = delegate_.get();
        const bool horizontal = std::abs(delta.x()) > std::abs(delta.y());
        // A leftward move on an editable row becomes a swipe and a vertical move a scroll. A move
        // as wide as it is tall counts as vertical.
        if (horizontal && delta.x() < 0 && pressRow_ >= 0 && d && d->canEditRow(this, pressRow_)) {
            gesture_ = Gesture::Swiping;
        } else if (!horizontal) {
            gesture_ = Gesture::Scrolling;
        } else {
            // A sideways drag that edits nothing is no tap either.
            gesture_ = Gesture::Ignored;
            return false;
        }
        // The widget that got the press lets go somewhere it cannot count as a click.
        if (pressReceiver_ && pressReceiver_ != this) {
            // cancellingPress_ lets this synthesized release pass through the filter untouched.
            QMouseEvent cancel(QEvent::MouseButtonRelease, QPointF(kFarAway), QPointF(kFarAway),
                               Qt::LeftButton, Qt::NoButton, event->modifiers());
            cancellingPress_ = true;
            QCoreApplication::sendEvent(pressReceiver_, &cancel);
            cancellingPress_ = false;
        }
        if (deleteRow_ >= 0 && gesture_ == Gesture::Scrolling) hideDeleteButton();
    }
    if (gesture_ == Gesture::Swiping) {
        if (-delta.x() >= kSwipeThreshold && deleteRow_ != pressRow_) showDeleteButtonForRow(pressRow_);
        return true;
    }
    // Scrolling: follow the finger, with resistance past either edge.
    double y = pressOffsetY_ - delta.y();
    if (y < minOffsetY()) y = minOffsetY() - (minOffsetY() - y) * kRubberBand;
    if (y > maxOffsetY()) y = maxOffsetY() + (y - maxOffsetY()) * kRubberBand;
    // At least 1 ms avoids a division by zero. The velocity is a moving average in points per ms,
    // positive when the finger moves up.
    const qint64 ms = std::max<qint64>(1, moveClock_.restart());
    velocity_ = 0.7 * velocity_ + 0.3 * ((lastMoveY_ - pos.y()) / double(ms));
    lastMoveY_ = pos.y();
    applyOffset(y, true);
    return true;
}

bool TableView::handleRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return false;
    const Gesture gesture = gesture_;
    gesture_ = Gesture::None;
    if (gesture == Gesture::Pending) {
        // A tap that only hid the delete button ends there.
        if (pressHidDeleteButton_) return true;
        const int row = rowAtPoint(mapFromGlobal(event->globalPosition().toPoint()));
        // Selects only when the release lands on the row that was pressed.
        if (row >= 0 && row == pressRow_) {
            QPointer<TableView> self(this);
            if (TableViewDelegate* d = delegate_.get()) d->didSelectRow(this, row);
            // The delegate may have deleted the table; then no member is touched.
            if (!self) return false;
        }
        return false;  // the widget under the finger also sees its release (buttons click)
    }
    if (gesture == Gesture::Swiping) return true;
    if (gesture != Gesture::Scrolling) return false;
    if (TableViewDelegate* d = delegate_.get()) d->scrollViewDidEndDragging(this);
    // A quick flick keeps going and slows down; a pull past an edge springs back.
    const bool inside = offsetY_ >= minOffsetY() && offsetY_ <= maxOffsetY();
    // A finger that rested for over 100 ms before letting go does not fling.
    if (moveClock_.elapsed() > 100) velocity_ = 0;
    if (kinetic_ && inside && std::abs(velocity_) > kMinFlingVelocity) {
        // The sign of the velocity is kept. v = −0.8 gives −0.64 / 0.005 = −128 points over 320 ms
        // (clamped to 150–1500 ms). The target is clamped, so a fling stops at an edge without
        // overshoot.
        const double distance = velocity_ * std::abs(velocity_) / (2 * kFlingDeceleration);
        const double target = std::clamp(offsetY_ + distance, minOffsetY(), maxOffsetY());
        const int ms = int(std::clamp(std::abs(velocity_) / kFlingDeceleration, 150.0, 1500.0));
        auto* anim = new QVariantAnimation(this);
        anim->setStartValue(offsetY_);
        anim->setEndValue(target);
        anim->setDuration(ms);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { applyOffset(v.toDouble(), false); });
        offsetAnimation_ = anim;
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        settle();
    }
    return true;
}

bool TableView::handleWheel(QWheelEvent* event) {
    double dy = 0;
    // Pixel deltas are used when given; otherwise 120 units of angle delta make one 60-point step,
    // so one notch up gives dy −60.
    if (!event->pixelDelta().isNull()) dy = -event->pixelDelta().y();
    else dy = -event->angleDelta().y() / 120.0 * kWheelStep;
    if (dy == 0) return false;
    if (offsetAnimation_) offsetAnimation_->stop();
    double y = offsetY_ + dy;
    // Rolling up at the top pulls the list down like a finger would, against the same resistance;
    // letting the wheel rest ends the pull (the refresh header hears the end of the drag).
    if (y < minOffsetY()) {
        // Rolling up past the top moves half as far from the current offset; rolling down while
        // still above the top moves the full amount.
        y = dy < 0 ? offsetY_ + dy * kRubberBand : y;
        wheelOverscroll_ = true;
        wheelEndTimer_->start();
    } else {
        if (wheelOverscroll_) wheelEndTimer_->start();
        // At the bottom the offset stops at the limit, with no rubber band.
        y = std::min(y, maxOffsetY());
    }
    applyOffset(y, true);
    if (wheelOverscroll_) {
        // A pull in progress reads as dragging to the header.
        const Gesture saved = gesture_;
        // The delegate and the signal hear a second notice while gesture_ reads as Scrolling, then
        // the old gesture is restored.
        gesture_ = Gesture::Scrolling;
        emit scrolled();
        if (TableViewDelegate* d = delegate_.get()) d->scrollViewDidScroll(this);
        gesture_ = saved;
    }
    event->accept();
    return true;
}

// Wheel events that reach the table itself take the same path as those seen by the filter.
void TableView::wheelEvent(QWheelEvent* event) { handleWheel(event); }

void TableView::setKineticScrollingEnabled(bool on) { kinetic_ = on; }

bool TableView::isDragging() const { return gesture_ == Gesture::Scrolling || wheelOverscroll_; }

void TableView::keyPressEvent(QKeyEvent* event) {
    // Only the keypad modifier is allowed; any other modifier passes the key on.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (!plain || rowCount_ == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The row the keys start from: the current one, else the first in view.
    const int from = currentRow_ >= 0 ? currentRow_ : rowAtContentY(std::max(0.0, offsetY_));
    switch (event->key()) {
        case Qt::Key_Home:
            // Not while a pop-up or a delete button asks the list to stay (the window's Home obeys it too).
            if (!scrollToTopIfAllowed()) break;
            moveCurrentRow(0);
            return;
        case Qt::Key_End:
            moveCurrentRow(rowCount_ - 1);
            setContentOffset(QPointF(0, maxOffsetY()), false);
            return;
        case Qt::Key_PageDown:
        case Qt::Key_PageUp: {
            // A screen on: the view moves a screen, the current row to the row a screen's height further.
            const int sign = event->key() == Qt::Key_PageDown ? 1 : -1;
            // The target row is the one a view's height past the start. If that is the same row (a
            // tall row), it steps by one. The offset moves by a view's height within [min(0, min),
            // max(0, max)].
            int row = rowAtContentY(std::clamp(rowY(from) + sign * height(), 0.0, std::max(0.0, total_ - 1)));
            if (row == from) row += sign;
            setContentOffset(QPointF(0, std::clamp(offsetY_ + sign * height(), std::min(0.0, minOffsetY()),
                                                   std::max(0.0, maxOffsetY()))),
                             false);
            moveCurrentRow(row);
            return;
        }
        case Qt::Key_Down:
        case Qt::Key_Up:
            // The first arrow press only selects the starting row; later presses step by one.
            moveCurrentRow(currentRow_ < 0 ? from : currentRow_ + (event->key() == Qt::Key_Down ? 1 : -1));
            return;
        case Qt::Key_Delete:
            if (currentRow_ < 0) break;
            FocusRing::noteKeyboardWalk(this);
            // Delete toggles the button on the current row.
            if (deleteRow_ == currentRow_) hideDeleteButton();
            else showDeleteButtonForRow(currentRow_);
            return;
        case Qt::Key_Escape:
            if (deleteRow_ < 0) break;
            hideDeleteButton();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (currentRow_ < 0) break;
            FocusRing::noteKeyboardWalk(this);
            // Enter presses a delete button showing on the current row; otherwise the delegate
            // activates the row.
            if (deleteRow_ == currentRow_) {
                deleteButton_->click();
                return;
            }
            if (TableViewDelegate* d = delegate_.get()) d->activateRow(this, currentRow_);
            return;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

void TableView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The frame and the screen reader follow the table's focus.
    placeCurrentRowFrame();
    announceCurrentRow();
}

void TableView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    placeCurrentRowFrame();
}

bool TableView::focusNextPrevChild(bool next) {
    // From the list (or from inside a row) Tab goes to the first stop outside the list.
    QWidget* w = this;
    // Walks the focus chain, skipping the table's own descendants and hidden, disabled, non-Tab
    // and other-window widgets. The guard bounds the walk; if no stop is found, Qt's default
    // applies.
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == this) break;
        if (isAncestorOf(w) || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (w->window() != window()) continue;
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

/*
 * Implements the widget test helpers. drag and tap synthesise a press, moves and a release aimed
 * at the widget a real press would hit. waitForTableToSettle and flushDeletes run the event loop.
 * RowCell and ScriptedList give a TableView cells and rows whose ids, heights and reuse
 * identifiers the test controls, counting calls and logging delegate callbacks as text.
 */
#include "WidgetTestSupport.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

namespace WidgetTest {

namespace {
// QTest hands a press to the widget it is given; a real press goes to the deepest widget under the
// pointer, which then keeps every event until the release.
QWidget* receiverAt(QWidget* w, QPoint pos) {
    // childAt takes coordinates in w and returns null when no child is there, in which case w
    // itself is the receiver.
    QWidget* child = w->childAt(pos);
    return child ? child : w;
}
}  // namespace

void drag(QWidget* w, QPoint from, QPoint to, int steps) {
    // The target is fixed at the press, and every move and the release go to it even after the
    // pointer leaves it.
    QWidget* target = receiverAt(w, from);
    QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(w, from));
    for (int i = 1; i <= steps; ++i) {
        // Scaling by i before dividing makes the last step land exactly on `to`.
        const QPoint p = from + (to - from) * i / steps;
        // The local position is mapped into the target, while the global one is taken from w.
        QMouseEvent move(QEvent::MouseMove, QPointF(target->mapFrom(w, p)), QPointF(w->mapToGlobal(p)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
    }
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(w, to));
}

void tap(QWidget* w, QPoint pos) {
    QWidget* target = receiverAt(w, pos);
    QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(w, pos));
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(w, pos));
}

bool waitForTableToSettle(TableView* table) {
    return TestSupport::waitUntil([table] {
        const double y = table->contentOffset().y();
        // Settled means no update animation and the offset is not above the inset top; 0.01
        // absorbs floating-point leftovers of the spring-back.
        const bool inside = y >= -table->topInset() - 0.01;
        return !table->isAnimatingUpdates() && inside;
    });
}

void flushDeletes() {
    // Objects scheduled with deleteLater are deleted here by sending the DeferredDelete events
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

RowCell::RowCell(const QString& identifier) : TableViewCell(identifier), label_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
}

void RowCell::prepareForReuse() {
    ++reuses_;
    // A reused cell reads as showing no id (-1) until setRow gives it one.
    row_ = -1;
    label_->clear();
}

void RowCell::setRow(int row) {
    row_ = row;
    label_->setText(QString::number(row));
}

ScriptedList::ScriptedList(int rows, std::function<double(int)> h) : height(std::move(h)) {
    for (int i = 0; i < rows; ++i) ids.push_back(i);
}

int ScriptedList::numberOfRows(TableView*) { return int(ids.size()); }

TableViewCell* ScriptedList::cellForRow(TableView* table, int row) {
    // Rows map to ids, so after an edit of ids the same row index can show a different id.
    const int id = ids.at(row);
    const QString ident = identifier(id);
    // The cast relies on this list creating only RowCells for its identifiers.
    auto* cell = static_cast<RowCell*>(table->dequeueReusableCell(ident));
    if (!cell) {
        cell = new RowCell(ident);
        ++cellsCreated;
    }
    cell->setRow(id);
    return cell;
}

double ScriptedList::heightForRow(TableView*, int row) {
    ++heightCalls;
    heightRowsAsked.push_back(row);
    // Heights are looked up by id, so a moved row keeps its height.
    return height(ids.at(row));
}

void ScriptedList::scrollViewDidEndDragging(TableView*) { log->append(QStringLiteral("endDragging")); }
void ScriptedList::willBeginEditingRow(TableView*, int row) { log->append(QStringLiteral("willBegin %1").arg(row)); }
void ScriptedList::didEndEditingRow(TableView*, int row) { log->append(QStringLiteral("didEnd %1").arg(row)); }
void ScriptedList::commitDeleteRow(TableView*, int row) { log->append(QStringLiteral("commit %1").arg(row)); }
void ScriptedList::didSelectRow(TableView*, int row) { log->append(QStringLiteral("select %1").arg(row)); }

int idShownAt(TableView* table, int row) {
    // Returns -1 both when the row has no live cell and when that cell is not a RowCell.
    auto* cell = qobject_cast<RowCell*>(table->cellForRow(row));
    return cell ? cell->row() : -1;
}

}  // namespace WidgetTest

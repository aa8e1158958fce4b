#pragma once

#include "widgets/TableView.h"

#include <QLabel>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include <ostream>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace WidgetTest {

// Presses at `from`, moves in steps to `to` and releases there, as a finger (or a mouse) would.
void drag(QWidget* w, QPoint from, QPoint to, int steps = 12);
// Presses and releases at `pos` without moving.
void tap(QWidget* w, QPoint pos);
// Runs the loop until no update animation or offset settling is running in `table`.
bool waitForTableToSettle(TableView* table);
// Runs deferred deletions.
void flushDeletes();

// A cell that shows its row and counts how often it was reused.
class RowCell : public TableViewCell {
    Q_OBJECT
public:
    explicit RowCell(const QString& identifier);
    void prepareForReuse() override;
    void setRow(int row);
    int row() const { return row_; }
    int reuseCount() const { return reuses_; }
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
    int row_ = -1;
    int reuses_ = 0;
};

// A scripted list: its rows are ids (so inserts and deletes can be expressed as edits of the id list),
// heights come from a function, and every call is counted. It records the delegate calls as text.
class ScriptedList : public QObject, public TableViewDataSource, public TableViewDelegate {
    Q_OBJECT
public:
    explicit ScriptedList(int rows, std::function<double(int id)> height = [](int) { return 44.0; });

    std::vector<int> ids;
    std::function<double(int id)> height;
    std::function<QString(int id)> identifier = [](int) { return QStringLiteral("row"); };
    std::function<bool(int row)> editable = [](int) { return false; };
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    int heightCalls = 0;
    int cellsCreated = 0;
    std::vector<int> heightRowsAsked;

    int numberOfRows(TableView*) override;
    TableViewCell* cellForRow(TableView*, int row) override;
    double heightForRow(TableView*, int row) override;

    void scrollViewDidScroll(TableView*) override { ++scrolls; }
    void scrollViewDidEndDragging(TableView*) override;
    bool canEditRow(TableView*, int row) override { return editable(row); }
    void willBeginEditingRow(TableView*, int row) override;
    void didEndEditingRow(TableView*, int row) override;
    void commitDeleteRow(TableView*, int row) override;
    void didSelectRow(TableView*, int row) override;
    int scrolls = 0;
};

// The id a live cell shows, or -1.
int idShownAt(TableView* table, int row);

}  // namespace WidgetTest

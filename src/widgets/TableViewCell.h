#pragma once

#include <QString>
#include <QWidget>

// A row of a TableView. Cells are reused: one that scrolls out of view goes to its table's pool under
// its reuse identifier and is handed out again for another row (after prepareForReuse).
class TableViewCell : public QWidget {
    Q_OBJECT
public:
    explicit TableViewCell(const QString& reuseIdentifier, QWidget* parent = nullptr);

    QString reuseIdentifier() const;
    // Called when the table hands the cell out again; subclasses drop per-row state here.
    virtual void prepareForReuse();
    // What a screen reader reads as the row: the cell, or the part of it that says what the row is.
    virtual QWidget* accessibleItem() { return this; }

private:
    QString reuseIdentifier_;
};

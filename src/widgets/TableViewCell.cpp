/*
 * Stores the reuse identifier given at construction; the base prepareForReuse does nothing.
 */
#include "widgets/TableViewCell.h"

TableViewCell::TableViewCell(const QString& reuseIdentifier, QWidget* parent)
    : QWidget(parent), reuseIdentifier_(reuseIdentifier) {}

QString TableViewCell::reuseIdentifier() const { return reuseIdentifier_; }

void TableViewCell::prepareForReuse() {}

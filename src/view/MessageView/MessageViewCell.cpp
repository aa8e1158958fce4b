/*
 * A list row that owns one MessagePageView, resets it when the row is reused, keeps it the size of
 * the row, and gives it to accessibility as the row's item.
 */
#include "view/MessageView/MessageViewCell.h"

#include "view/MessageView/MessagePageView.h"

MessageViewCell::MessageViewCell(QWidget* parent) : TableViewCell(identifier(), parent), msgView_(new MessagePageView(this)) {}

void MessageViewCell::prepareForReuse() { msgView_->resetState(); }

QWidget* MessageViewCell::accessibleItem() {
    return msgView_;
}

void MessageViewCell::resizeEvent(QResizeEvent* event) {
    TableViewCell::resizeEvent(event);
    msgView_->setGeometry(rect());
}

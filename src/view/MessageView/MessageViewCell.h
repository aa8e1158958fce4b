#pragma once

#include "widgets/TableViewCell.h"

class MessagePageView;

// A row of the detail mode: one message page, reused from row to row.
class MessageViewCell : public TableViewCell {
    Q_OBJECT
public:
    static QString identifier() { return QStringLiteral("detailMode"); }
    explicit MessageViewCell(QWidget* parent = nullptr);
    MessagePageView* msgView() const { return msgView_; }
    void prepareForReuse() override;
    QWidget* accessibleItem() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    MessagePageView* msgView_;
};

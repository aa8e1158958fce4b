#pragma once

#include "widgets/TableViewCell.h"

class QLabel;
class VxMessage;

// A row of the simple mode: the attachment's thumbnail beside the title and time.
class MsgInfoCell : public TableViewCell {
    Q_OBJECT
public:
    static QString identifier() { return QStringLiteral("SimpleMode"); }
    static constexpr int kRowHeight = 90;
    explicit MsgInfoCell(QWidget* parent = nullptr);
    void resetMsg(VxMessage* msg);
    QLabel* thumbView() const { return thumbView_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* thumbView_;
    QLabel* titleLabel_;
    QLabel* detailLabel_;
};

#pragma once

#include "widgets/Theme.h"

#include <QColor>
#include <QWidget>

// A plain rounded panel (the white card of an alert, the groups of an action sheet). With
// separatorsBetweenChildren it draws a hairline above every child that does not start at the top.
class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RoundedPanel(QWidget* parent = nullptr, double radius = 12, const QColor& colour = QColor());
    void setSeparatorsBetweenChildren(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    QColor colour_;  // invalid: the palette's raised surface, as it is at each paint
    bool separators_ = false;
};

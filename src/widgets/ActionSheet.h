#pragma once

#include "lib/core/DelegatePointer.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class ActionSheet;
class QAbstractButton;
class QVariantAnimation;

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    // The other buttons are 0..n-1 in the order given; the cancel button is n.
    virtual void actionSheet(ActionSheet* sheet, int buttonIndex) = 0;
};

// A sheet sliding up from the bottom of the window: a grey title, the buttons, then the cancel button set
// apart. A tap on the dimmed window or Escape counts as the cancel button. Tab and the arrows go round its
// buttons, Space and Enter press the focused one; the focus returns where it was.
class ActionSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideMs = 300;

    ActionSheet(const QString& title, ActionSheetDelegate* delegate, const QString& cancelButtonTitle,
                const QStringList& otherButtons);
    ~ActionSheet() override;

    // Shows over the window of `view`.
    void showInView(QWidget* view);
    // As if the button were tapped: slides away, tells the delegate, deletes itself later.
    void clickButtonAtIndex(int index);
    int cancelButtonIndex() const;
    int numberOfButtons() const;
    QString buttonTitleAtIndex(int index) const;
    QString title() const;
    static ActionSheet* visibleSheet(QWidget* window);
    QWidget* panel() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void placePanel(double shownFraction);

    QString title_;
    QStringList titles_;  // others then cancel
    DelegatePointer<ActionSheetDelegate> delegate_;
    QWidget* panel_;
    bool clicked_ = false;
    double shown_ = 0;
    QPointer<QVariantAnimation> slide_;
    QPointer<QWidget> focusBefore_;  // gets the focus back when the sheet goes
};

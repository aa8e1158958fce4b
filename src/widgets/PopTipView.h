#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

// A bubble with an arrow pointing at a control, holding a content widget (the upload choices, a
// message's menu). A tap anywhere outside the bubble hides it and reports dismissedByUser. While it shows,
// its buttons have the keyboard: the first takes the focus, Tab and the arrows go round them, Space and
// Enter press one, Escape (the window's) dismisses it; then the focus returns where it was.
class PopTipView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kArrowHeight = 8;
    static constexpr int kPadding = 6;
    static constexpr int kRadius = 8;

    explicit PopTipView(QWidget* content);  // takes ownership of content
    ~PopTipView() override;

    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const;
    // Places the bubble inside containerView below the target (above it when there is no room below),
    // the arrow at the target's centre.
    void presentPointingAtView(QWidget* target, QWidget* containerView, bool animated);
    // Hides and deletes itself later.
    void dismissAnimated(bool animated);
    QWidget* content() const;
    bool pointsUp() const;  // arrow on the top edge (bubble below the target)

signals:
    void dismissedByUser();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* content_;
    QColor color_;
    QPointer<QWidget> backdrop_;
    QPointer<QWidget> focusBefore_;
    bool pointsUp_ = true;
    int arrowX_ = 0;
    bool dismissed_ = false;
};

#pragma once

#include <QString>
#include <QWidget>

class QTimer;

// The phone-style status strip across the top of the window (20 points): the network-activity spinner,
// the unread badge, the clock, and for a while a short message (copied, saved) in place of the clock.
// Black text on a light background, or white on dark.
class StatusStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 20;

    explicit StatusStrip(QWidget* parent = nullptr);

    void setNetworkActivityIndicatorVisible(bool visible);
    bool isNetworkActivityIndicatorVisible() const;
    // 0 hides the badge.
    void setBadge(int count);
    int badge() const;
    void setDarkStyle(bool dark);
    bool isDarkStyle() const;
    // A message shown instead of the clock; empty clears it. Animated: slides in from below.
    void showMessage(const QString& message, bool animated);
    void clearMessage(bool animated);
    QString message() const;
    QString clockText() const;

    QSize sizeHint() const override;

signals:
    // A click on the strip: the visible list scrolls to its top when it allows it.
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool activity_ = false;
    int badge_ = 0;
    bool dark_ = false;
    QString message_;
    double messageShift_ = 0;  // 0 in place, 1 fully below
    int spinnerStep_ = 0;
    QTimer* spinTimer_;
    QTimer* clockTimer_;
};

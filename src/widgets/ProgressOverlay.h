#pragma once

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QVariantAnimation;
class QTimer;

// The progress overlay: a rounded dark square centred over a view, holding a spinner, a custom image or
// nothing, and a text under it. It covers the view (and so swallows taps on it) while it shows.
class ProgressOverlay : public QWidget {
    Q_OBJECT
public:
    enum Mode { Indeterminate, CustomView, TextOnly };
    static constexpr int kFadeMs = 300;

    // Created, shown and owned by `view` (a child covering it).
    static ProgressOverlay* showHUDAddedTo(QWidget* view, bool animated);
    // Hides the topmost overlay of `view`; answers whether there was one.
    static bool hideHUDForView(QWidget* view, bool animated);
    // The topmost overlay of `view` that is not already going away.
    static ProgressOverlay* HUDForView(QWidget* view);

    void setMode(Mode mode);
    Mode mode() const;
    void setCustomView(const QPixmap& pixmap);
    QPixmap customView() const;
    void setLabelText(const QString& text);
    QString labelText() const;
    // Fades over 0.3 s when animated, then deletes itself.
    void hide(bool animated);
    void hide(bool animated, double afterDelaySeconds);
    bool isHiding() const;

protected:
    explicit ProgressOverlay(QWidget* view);
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Layout {
        QFont font;
        QRect text;       // the label's size
        QSize indicator;  // spinner or custom image
        int contentHeight = 0;
        QRect box;        // the dark square
    };
    Layout layout() const;

    Mode mode_ = Indeterminate;
    QPixmap custom_;
    QString text_;
    double opacity_ = 1;
    int spinnerStep_ = 0;
    bool hiding_ = false;
    QTimer* spinTimer_;
    QPointer<QVariantAnimation> fade_;
};

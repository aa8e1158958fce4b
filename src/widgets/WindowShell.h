#pragma once

#include "widgets/Theme.h"

#include <QPointer>
#include <QImage>
#include <QStringList>
#include <QWidget>

class QMimeData;
class StatusStrip;
class ViewController;

// The phone-sized top-level window: the 20-point status strip across the top and, under it, the content
// area holding the root screen and every screen presented over it. Alerts, sheets and overlays draw
// inside it. One per process.
class WindowShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = Theme::Metrics::kWindowWidth;
    static constexpr int kHeight = Theme::Metrics::kWindowHeight;

    explicit WindowShell(QWidget* parent = nullptr);
    ~WindowShell() override;
    static WindowShell* instance();

    StatusStrip* statusStrip() const;
    QWidget* contentArea() const;
    // Replacing the root deletes the old one (later), unless takeRoot() took it first.
    void setRootViewController(ViewController* vc);
    ViewController* rootViewController() const;
    ViewController* takeRoot();
    // The screen a person sees: the top of the topmost presented screen's stack, or of the root's.
    ViewController* visibleViewController() const;
    ViewController* topPresentedViewController() const;

    // 568 × 320 when on.
    void setLandscape(bool landscape);
    bool isLandscape() const;
    // Back to portrait when the visible screen does not allow landscape.
    void enforceOrientation();

    // Also "OrvixParcelo (n)" in the title; 0 clears.
    void setBadge(int count);
    int badge() const;

signals:
    void badgeChanged(int count);
    // Files dragged from the desktop onto the window (local paths), or a picture dragged as data.
    void filesDropped(const QStringList& paths);
    void imageDropped(const QImage& image);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void applySize();
    void scrollVisibleListToTop();
    // What a drag carries that the window takes: local files, or a picture.
    static bool acceptsDrag(const QMimeData* data);

    StatusStrip* strip_;
    QWidget* content_;
    QPointer<ViewController> root_;
    bool landscape_ = false;
    int badge_ = 0;
};

#pragma once

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "widgets/Theme.h"

class QMimeData;
class StatusStrip;
class ViewController;

// The phone-sized top-level window: the 20-point status strip across the top and, under it, the content
// area holding the root screen and every screen presented over it. Alerts, sheets and overlays draw
// inside it. One per process.
//
// It resizes: its height is the phone's (more or fewer rows), its width scales the whole phone, which
// always keeps its 320 points across (568 in the wide shape): a window made wider zooms in, one made
// narrower zooms out, live. Ctrl++, Ctrl+- and Ctrl+0 zoom the same way. Size, position and zoom are
// kept in the profile (window.ini) by saveState() and restoreState().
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

    // The width of the phone layout in points: 320, or 568 in the wide shape.
    int phoneWidth() const;
    // The zoom on top of the screen's scaling and `ui_scale`; 1 to start with.
    qreal zoom() const;
    void setZoom(qreal zoom);
    void zoomIn();
    void zoomOut();
    void resetZoom();
    void saveState() const;
    void restoreState();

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
    void zoomChanged(qreal zoom);
    // Files dragged from the desktop onto the window (local paths), or a picture dragged as data.
    void filesDropped(const QStringList& paths);
    void imageDropped(const QImage& image);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void applySize();
    void layoutChildren();
    // Zooms to `zoom`; with keepPixels the window keeps its size on the screen (its points change).
    void applyZoom(qreal zoom, bool keepPixels);
    void updateLimits();
    void scrollVisibleListToTop();
    // What a drag carries that the window takes: local files, or a picture.
    static bool acceptsDrag(const QMimeData* data);

    StatusStrip* strip_;
    QWidget* content_;
    QPointer<ViewController> root_;
    bool landscape_ = false;
    bool adjusting_ = false;
    qreal zoom_ = 1;
    int portraitHeight_ = kHeight;
    int badge_ = 0;
};

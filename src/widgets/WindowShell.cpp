/*
 * Builds the single top-level window: a status strip across the top and, below it, a content area
 * whose view controllers are stretched to fill it. The window's width is always held at the phone
 * layout width in points. Dragging the width, the zoom shortcuts and restoreState all end in
 * applyZoom, which asks WindowScale for a new screen factor and resizes the window back to
 * phoneWidth() points. The adjusting_ flag marks resizes the shell makes itself, so resizeEvent
 * does not read them as the person's. Replacing the root runs the appearance calls on both
 * controllers and may then leave landscape. Escape goes to the frontmost modal layer first, and
 * drops of local files or image data are passed on as signals.
 */
#include "widgets/WindowShell.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QSettings>
#include <QShortcut>
#include <QUrl>
#include <QtMath>
#include <algorithm>

#include "platform/AppPaths.h"
#include "widgets/ActionSheet.h"
#include "widgets/AlertView.h"
#include "widgets/PopTipView.h"
#include "widgets/StatusStrip.h"
#include "widgets/TableView.h"
#include "widgets/Theme.h"
#include "widgets/ViewController.h"
#include "widgets/WindowScale.h"

namespace {
// Set by the constructor and returned by instance(); the destructor clears it only while it still
// points at that shell.
WindowShell* g_instance = nullptr;

// The shortest the phone gets: the bar, a few rows and the status strip.
constexpr int kMinHeight = 360;
// One step of Ctrl++ and Ctrl+-.
constexpr qreal kZoomStep = 1.125;

// saveState and restoreState both return before calling this when the profile root is empty.
QString stateFile() {
    return AppPaths::profileRoot() + QStringLiteral("/window.ini");
}

// The area under the strip: every screen in it (the root and the presented ones) fills it.
class ContentArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Only ViewController children are resized; any other child keeps its own geometry. Each one
    // gets the full area, so screens presented over the root cover it completely.
    void resizeEvent(QResizeEvent*) override {
        for (QObject* child : children()) {
            auto* vc = qobject_cast<ViewController*>(child);
            if (vc) vc->resize(size());
        }
    }
};
}  // namespace

WindowShell::WindowShell(QWidget* parent)
    : QWidget(parent), strip_(new StatusStrip(this)), content_(new ContentArea(this)) {
    // A second shell fails this check while the first is alive, since instance() can name only
    // one.
    PARCELO_CHECK(g_instance == nullptr, "one WindowShell per process");
    g_instance = this;
    setWindowTitle(QStringLiteral("OrvixParcelo"));
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"),
                   QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("sans-serif")});
    f.setPixelSize(Theme::Type::kSubhead);
    setFont(f);
    content_->setAutoFillBackground(true);
    Theme::paint(content_, QPalette::Window, &Theme::Palette::windowFrame);
    connect(strip_, &StatusStrip::tapped, this, &WindowShell::scrollVisibleListToTop);
    // A picture dropped anywhere on the window goes to the photo preview.
    setAcceptDrops(true);
    // A window made again in the same process (the tests do) takes the zoom the screen is drawn at.
    zoom_ = WindowScale::factor(screen());
    // Zoom keys of every desktop program; Ctrl+= too, where + needs Shift.
    const auto shortcut = [this](const QKeySequence& key, void (WindowShell::*action)()) {
        auto* s = new QShortcut(key, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::ZoomIn, &WindowShell::zoomIn);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), &WindowShell::zoomIn);
    shortcut(QKeySequence::ZoomOut, &WindowShell::zoomOut);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), &WindowShell::resetZoom);
    // landscape_ is still false here, so the window starts at kWidth by portraitHeight_, which is
    // kHeight until restoreState changes it.
    applySize();
}

WindowShell::~WindowShell() {
    if (g_instance == this) g_instance = nullptr;
}

WindowShell* WindowShell::instance() {
    return g_instance;
}

StatusStrip* WindowShell::statusStrip() const {
    return strip_;
}
QWidget* WindowShell::contentArea() const {
    return content_;
}

int WindowShell::phoneWidth() const {
    // In landscape the long side, kHeight, runs across, so the two constants swap.
    return landscape_ ? kHeight : kWidth;
}

// minWidth is the width at which a drag would bring the zoom to kMin. With phone width 320 and
// zoom_ 1 it is ceil(320 × 0.5 / 1) = 160. The upper bound is open, so a drag can ask for more
// than kMax; applyZoom clamps that. Landscape fixes the minimum height at kWidth.
void WindowShell::updateLimits() {
    // Without live scaling the width stays the phone's; the height is free either way.
    const int minWidth =
        WindowScale::available() ? qCeil(phoneWidth() * WindowScale::kMin / zoom_) : phoneWidth();
    const int maxWidth = WindowScale::available() ? QWIDGETSIZE_MAX : phoneWidth();
    setMinimumSize(minWidth, landscape_ ? kWidth : kMinHeight);
    setMaximumSize(maxWidth, QWIDGETSIZE_MAX);
}

void WindowShell::applySize() {
    // adjusting_ stays set across the resize, so resizeEvent neither takes it as a zoom request
    // nor stores a landscape height as portraitHeight_.
    adjusting_ = true;
    updateLimits();
    resize(phoneWidth(), landscape_ ? kWidth : portraitHeight_);
    adjusting_ = false;
    // A resize to the size the widget already has sends no resize event, so the children are laid
    // out here directly.
    layoutChildren();
}

void WindowShell::layoutChildren() {
    strip_->setGeometry(0, 0, width(), StatusStrip::kHeight);
    content_->setGeometry(0, StatusStrip::kHeight, width(), height() - StatusStrip::kHeight);
}

void WindowShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // For example, with zoom_ 1 and phone width 320, a drag to 400 calls applyZoom(1 × 400 / 320 =
    // 1.25, true). The early return leaves layout and height recording to applyZoom, which does
    // both.
    if (!adjusting_ && width() != phoneWidth() && WindowScale::available()) {
        // The person made the window wider or narrower: the phone scales to fill it, so its width is
        // the phone's again in points and the window keeps the size it was given on the screen.
        applyZoom(zoom_ * width() / phoneWidth(), true);
        return;
    }
    // Only a portrait height the person chose is remembered, so leaving landscape brings it back.
    if (!landscape_ && !adjusting_) portraitHeight_ = height();
    layoutChildren();
}

qreal WindowShell::zoom() const {
    return zoom_;
}

void WindowShell::applyZoom(qreal wanted, bool keepPixels) {
    const qreal zoom = std::clamp(wanted, WindowScale::kMin, WindowScale::kMax);
    const qreal before = zoom_;
    const QSize points = size();
    // When the factor cannot be set, the zoom, limits and size stay as they were and no signal is
    // sent.
    if (!WindowScale::setFactor(screen(), zoom)) return;
    zoom_ = zoom;
    adjusting_ = true;
    updateLimits();
    // With keepPixels, a 600-point height going from zoom 1 to 1.25 becomes round(600 × 1 / 1.25)
    // = 480 points, the same height on the screen. Without it the point height is kept, so the
    // window grows or shrinks on the screen. Either way the height is never less than the new
    // minimum.
    const int height =
        std::max(minimumHeight(), keepPixels ? qRound(points.height() * before / zoom) : points.height());
    // The window system still holds the old pixel size; a resize to the points the widget already has
    // would not reach it, so the first step is one point off.
    if (size() == QSize(phoneWidth(), height)) resize(phoneWidth() + 1, height);
    resize(phoneWidth(), height);
    adjusting_ = false;
    // Records the height after the size limits have had their effect.
    if (!landscape_) portraitHeight_ = this->height();
    layoutChildren();
    // Pictures taken once were drawn for the old pixel ratio: take them again, sharp.
    Theme::refresh();
    // No signal when clamping left the zoom where it was, such as zoomIn at kMax.
    if (!qFuzzyCompare(before, zoom_)) emit zoomChanged(zoom_);
}

void WindowShell::setZoom(qreal zoom) {
    applyZoom(zoom, false);
}
void WindowShell::zoomIn() {
    // kZoomStep is 9/8, so from 1 two steps give 1.125 and then 1.265625, and zoomOut divides by
    // the same step to come back exactly.
    setZoom(zoom_ * kZoomStep);
}
void WindowShell::zoomOut() {
    setZoom(zoom_ / kZoomStep);
}
void WindowShell::resetZoom() {
    setZoom(1);
}

void WindowShell::saveState() const {
    if (AppPaths::profileRoot().isEmpty()) return;
    QSettings state(stateFile(), QSettings::IniFormat);
    state.setValue(QStringLiteral("window/zoom"), zoom_);
    // The portrait height is stored, not the current one, so a window saved in landscape comes
    // back with its portrait height.
    state.setValue(QStringLiteral("window/height"), portraitHeight_);
    state.setValue(QStringLiteral("window/x"), x());
    state.setValue(QStringLiteral("window/y"), y());
}

void WindowShell::restoreState() {
    if (AppPaths::profileRoot().isEmpty()) return;
    const QSettings state(stateFile(), QSettings::IniFormat);
    bool ok = false;
    const qreal zoom = state.value(QStringLiteral("window/zoom")).toDouble(&ok);
    // The zoom is restored first, because the stored height is in points and is applied at that
    // zoom. Zero, negative or unreadable values leave the zoom alone; out-of-range ones are
    // clamped by applyZoom.
    if (ok && zoom > 0) setZoom(zoom);
    const int height = state.value(QStringLiteral("window/height")).toInt(&ok);
    // A stored height below kMinHeight is skipped, not clamped.
    if (ok && height >= kMinHeight) {
        portraitHeight_ = height;
        applySize();
    }
    bool okX = false, okY = false;
    const int x = state.value(QStringLiteral("window/x")).toInt(&okX),
              y = state.value(QStringLiteral("window/y")).toInt(&okY);
    // The window moves only when both coordinates read as integers.
    if (okX && okY) move(x, y);
}

void WindowShell::setRootViewController(ViewController* vc) {
    // Setting the current root again does nothing, so it is not torn down and deleted.
    if (vc == root_) return;
    ViewController* old = root_;
    root_ = vc;
    if (vc) {
        vc->setParent(content_);
        vc->setGeometry(content_->rect());
        vc->show();
        // The new root goes beneath everything already in the content area, including presented
        // screens and the old root until it hides.
        vc->lower();
        // The new root begins appearing first and ends last, so the old root's disappearance calls
        // fall between its two calls.
        vc->beginAppearance(true, false);
    }
    if (old) {
        old->beginAppearance(false, false);
        old->endAppearance(false, false);
        old->hide();
        // takeRoot() is the way to keep a root instead of having it deleted here.
        old->deleteLater();
    }
    if (vc) vc->endAppearance(true, false);
    // A new root that does not allow landscape returns the window to portrait.
    enforceOrientation();
}

ViewController* WindowShell::rootViewController() const {
    return root_;
}

ViewController* WindowShell::takeRoot() {
    ViewController* old = root_;
    root_ = nullptr;
    if (old) {
        old->beginAppearance(false, false);
        old->endAppearance(false, false);
        old->hide();
        // Unparented and not deleted: the caller owns the returned controller, which is null when
        // there was no root.
        old->setParent(nullptr);
    }
    return old;
}

ViewController* WindowShell::topPresentedViewController() const {
    ViewController* top = root_;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

ViewController* WindowShell::visibleViewController() const {
    ViewController* top = topPresentedViewController();
    return top ? top->visibleViewController() : nullptr;
}

void WindowShell::setLandscape(bool landscape) {
    if (landscape == landscape_) return;
    landscape_ = landscape;
    applySize();
}

bool WindowShell::isLandscape() const {
    return landscape_;
}

void WindowShell::enforceOrientation() {
    ViewController* visible = topPresentedViewController();
    // This only ever leaves landscape. With no root at all, it also goes to portrait.
    if (landscape_ && !(visible && visible->allowsLandscape())) setLandscape(false);
}

void WindowShell::setBadge(int count) {
    // A negative count becomes 0, which drops the count from the title. The signal fires even when
    // the value is unchanged.
    badge_ = std::max(0, count);
    strip_->setBadge(badge_);
    setWindowTitle(badge_ > 0 ? QStringLiteral("OrvixParcelo (%1)").arg(badge_)
                              : QStringLiteral("OrvixParcelo"));
    emit badgeChanged(badge_);
}

int WindowShell::badge() const {
    return badge_;
}

void WindowShell::scrollVisibleListToTop() {
    ViewController* visible = visibleViewController();
    if (!visible) return;
    // The list of the screen in front, when that list allows it (a pop-up or a delete button forbids it).
    for (TableView* table : visible->findChildren<TableView*>()) {
        // Hidden tables are skipped, and a table that refuses lets the next one try; the first
        // that scrolls ends the search.
        if (table->isVisible() && table->scrollToTopIfAllowed()) return;
    }
}

bool WindowShell::event(QEvent* event) {
    // Escape is handled here for the modal layers first, whichever widget has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override keeps Escape from being used as a shortcut, so it arrives as a
        // key press for keyPressEvent.
        if (key->key() == Qt::Key_Escape &&
            (AlertView::visibleAlert(this) || ActionSheet::visibleSheet(this))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void WindowShell::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // The order is alert, then action sheet, then the first visible tip, then the top
        // presented screen; only the first that applies handles Escape.
        if (AlertView* alert = AlertView::visibleAlert(this)) {
            alert->handleEscape();
            return;
        }
        if (ActionSheet* sheet = ActionSheet::visibleSheet(this)) {
            sheet->clickButtonAtIndex(sheet->cancelButtonIndex());
            return;
        }
        const auto tips = findChildren<PopTipView*>();
        for (PopTipView* tip : tips) {
            if (tip->isVisible()) {
                tip->dismissAnimated(true);
                emit tip->dismissedByUser();
                return;
            }
        }
        ViewController* top = topPresentedViewController();
        // When the screen declines, Escape falls through to QWidget's default handling.
        if (top && top->handleEscape()) return;
    }
    if (event->key() == Qt::Key_Home) {
        scrollVisibleListToTop();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool WindowShell::acceptsDrag(const QMimeData* data) {
    if (!data) return false;
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        // An empty URL list, or any non-local URL, rejects the whole drag, even when it also
        // carries an image.
        return !urls.isEmpty() &&
               std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    }
    return data->hasImage();
}

void WindowShell::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrag(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void WindowShell::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrag(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void WindowShell::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!acceptsDrag(data)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (data->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : data->urls()) paths << url.toLocalFile();
        emit filesDropped(paths);
        return;
    }
    // qvariant_cast yields a null QImage when the data cannot be converted.
    emit imageDropped(qvariant_cast<QImage>(data->imageData()));
}

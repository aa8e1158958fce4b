#include "widgets/WindowShell.h"

#include "widgets/ActionSheet.h"
#include "widgets/AlertView.h"
#include "widgets/PopTipView.h"
#include "widgets/StatusStrip.h"
#include "widgets/TableView.h"
#include "widgets/Theme.h"
#include "widgets/ViewController.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QUrl>

#include <algorithm>

namespace {
WindowShell* g_instance = nullptr;

// The area under the strip: every screen in it (the root and the presented ones) fills it.
class ContentArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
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
    PARCELO_CHECK(g_instance == nullptr, "one WindowShell per process");
    g_instance = this;
    setWindowTitle(QStringLiteral("OrvixParcelo"));
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"),
                   QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("sans-serif")});
    f.setPixelSize(Theme::Type::kSubhead);
    setFont(f);
    content_->setAutoFillBackground(true);
    QPalette pal = content_->palette();
    pal.setColor(QPalette::Window, Theme::palette().windowFrame);
    content_->setPalette(pal);
    connect(strip_, &StatusStrip::tapped, this, &WindowShell::scrollVisibleListToTop);
    // A picture dropped anywhere on the window goes to the photo preview.
    setAcceptDrops(true);
    applySize();
}

WindowShell::~WindowShell() {
    if (g_instance == this) g_instance = nullptr;
}

WindowShell* WindowShell::instance() { return g_instance; }

StatusStrip* WindowShell::statusStrip() const { return strip_; }
QWidget* WindowShell::contentArea() const { return content_; }

void WindowShell::applySize() {
    const QSize size = landscape_ ? QSize(kHeight, kWidth) : QSize(kWidth, kHeight);
    setFixedSize(size);
    strip_->setGeometry(0, 0, size.width(), StatusStrip::kHeight);
    content_->setGeometry(0, StatusStrip::kHeight, size.width(), size.height() - StatusStrip::kHeight);
}

void WindowShell::setRootViewController(ViewController* vc) {
    if (vc == root_) return;
    ViewController* old = root_;
    root_ = vc;
    if (vc) {
        vc->setParent(content_);
        vc->setGeometry(content_->rect());
        vc->show();
        vc->lower();
        vc->beginAppearance(true, false);
    }
    if (old) {
        old->beginAppearance(false, false);
        old->endAppearance(false, false);
        old->hide();
        old->deleteLater();
    }
    if (vc) vc->endAppearance(true, false);
    enforceOrientation();
}

ViewController* WindowShell::rootViewController() const { return root_; }

ViewController* WindowShell::takeRoot() {
    ViewController* old = root_;
    root_ = nullptr;
    if (old) {
        old->beginAppearance(false, false);
        old->endAppearance(false, false);
        old->hide();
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

bool WindowShell::isLandscape() const { return landscape_; }

void WindowShell::enforceOrientation() {
    ViewController* visible = topPresentedViewController();
    if (landscape_ && !(visible && visible->allowsLandscape())) setLandscape(false);
}

void WindowShell::setBadge(int count) {
    badge_ = std::max(0, count);
    strip_->setBadge(badge_);
    setWindowTitle(badge_ > 0 ? QStringLiteral("OrvixParcelo (%1)").arg(badge_) : QStringLiteral("OrvixParcelo"));
    emit badgeChanged(badge_);
}

int WindowShell::badge() const { return badge_; }

void WindowShell::scrollVisibleListToTop() {
    ViewController* visible = visibleViewController();
    if (!visible) return;
    // The list of the screen in front, when that list allows it (a pop-up or a delete button forbids it).
    for (TableView* table : visible->findChildren<TableView*>()) {
        if (table->isVisible() && table->scrollToTopIfAllowed()) return;
    }
}

bool WindowShell::event(QEvent* event) {
    // Escape is handled here for the modal layers first, whichever widget has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && (AlertView::visibleAlert(this) || ActionSheet::visibleSheet(this))) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void WindowShell::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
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
        return !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    }
    return data->hasImage();
}

void WindowShell::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrag(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void WindowShell::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrag(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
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
    emit imageDropped(qvariant_cast<QImage>(data->imageData()));
}

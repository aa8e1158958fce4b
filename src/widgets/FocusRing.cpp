#include "widgets/FocusRing.h"

#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace FocusRing {

namespace {
constexpr double kWidth = 2;

// Qt marks a window whose focus moved by Tab or a shortcut and never clears the mark; a desktop hides
// the ring again once the pointer is used, so a press of a mouse button clears it here.
class PointerWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType())
            endKeyboardWalk(static_cast<QWidget*>(watched));
        return false;
    }
};

void watchPointer() {
    static PointerWatch* watch = nullptr;
    if (watch || !qApp) return;
    watch = new PointerWatch;
    watch->setParent(qApp);
    qApp->installEventFilter(watch);
}
}  // namespace

bool isKeyboardWalk(const QWidget* widget) {
    watchPointer();
    return widget && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

bool isVisible(const QWidget* widget) {
    return widget && widget->hasFocus() && isKeyboardWalk(widget);
}

void noteKeyboardWalk(QWidget* widget) {
    watchPointer();
    if (!widget || widget->window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
    widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, true);
    if (QWidget* focus = QApplication::focusWidget()) focus->update();
}

void endKeyboardWalk(QWidget* widget) {
    if (!widget) return;
    QWidget* window = widget->window();
    if (!window->testAttribute(Qt::WA_KeyboardFocusChange)) return;
    window->setAttribute(Qt::WA_KeyboardFocusChange, false);
    // The focused control repaints without its ring (its children with it).
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == window) focus->update();
}

void paint(QPainter& painter, const QRectF& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    auto line = [&](const QColor& colour, double inset, double width) {
        painter.setPen(QPen(colour, width));
        const QRectF r =
            rect.adjusted(inset + width / 2, inset + width / 2, -inset - width / 2, -inset - width / 2);
        const double rr = std::max(0.0, radius - inset);
        if (rr > 0)
            painter.drawRoundedRect(r, rr, rr);
        else
            painter.drawRect(r);
    };
    line(Theme::palette().focusRing, 0, kWidth);
    line(Theme::palette().focusRingInner, kWidth, 1);
    painter.restore();
}

bool clickOnEnter(QAbstractButton* button, QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    if (event->modifiers() & ~Qt::KeypadModifier) return false;
    if (!button->isEnabled()) return false;
    event->accept();
    button->click();
    return true;
}

QList<QWidget*> tabStops(QWidget* layer) {
    QList<QWidget*> stops;
    if (!layer) return stops;
    // The window's chain visits every widget once; start from the layer so the order is the tab order.
    QWidget* w = layer;
    do {
        if (layer->isAncestorOf(w) && w->isVisibleTo(layer) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus))
            stops.append(w);
        w = w->nextInFocusChain();
    } while (w && w != layer);
    return stops;
}

bool cycle(QWidget* layer, bool forward) {
    const QList<QWidget*> stops = tabStops(layer);
    if (stops.isEmpty()) return false;
    const int at = stops.indexOf(QApplication::focusWidget());
    int next = 0;
    if (at < 0)
        next = forward ? 0 : int(stops.size()) - 1;
    else
        next = (at + (forward ? 1 : -1) + int(stops.size())) % int(stops.size());
    noteKeyboardWalk(layer);
    stops[next]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

}  // namespace FocusRing

#include "widgets/KeyboardAvoidingScrollView.h"

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

namespace {
constexpr int kFieldMargin = 10;
}

KeyboardAvoidingScrollView::KeyboardAvoidingScrollView(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(qApp, &QApplication::focusChanged, this, &KeyboardAvoidingScrollView::onFocusChanged);
}

KeyboardAvoidingScrollView::~KeyboardAvoidingScrollView() {
    // Focus moves while the children go away; this object is no longer whole by then.
    disconnect(qApp, nullptr, this, nullptr);
}

void KeyboardAvoidingScrollView::setKeyboardHeight(int points) {
    keyboardHeight_ = std::max(0, points);
    // The keyboard covers the bottom of the area: reserve it as a viewport margin so scrolling can bring
    // the last field above it.
    setViewportMargins(0, 0, 0, keyboardHeight_);
    if (QWidget* focus = QApplication::focusWidget(); focus && widget() && widget()->isAncestorOf(focus))
        scrollToWidget(focus);
}

int KeyboardAvoidingScrollView::keyboardHeight() const { return keyboardHeight_; }

void KeyboardAvoidingScrollView::scrollToWidget(QWidget* w) {
    if (!w || !widget() || !widget()->isAncestorOf(w)) return;
    const QRect r(w->mapTo(widget(), QPoint(0, 0)), w->size());
    QScrollBar* bar = verticalScrollBar();
    const int visible = viewport()->height();
    const int top = r.top() - kFieldMargin;
    const int bottom = r.bottom() + 1 + kFieldMargin;
    if (top < bar->value()) bar->setValue(top);
    else if (bottom > bar->value() + visible) bar->setValue(bottom - visible);
}

void KeyboardAvoidingScrollView::onFocusChanged(QWidget*, QWidget* now) {
    if (!now || !widget() || !widget()->isAncestorOf(now)) return;
    // The focus moves before a freshly shown form has its final layout; scroll once it has settled.
    QPointer<QWidget> field(now);
    QTimer::singleShot(0, this, [this, field] { scrollToWidget(field); });
}

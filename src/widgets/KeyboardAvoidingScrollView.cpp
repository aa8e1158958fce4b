#include "widgets/KeyboardAvoidingScrollView.h"

#include <QApplication>
#include <QScrollBar>

namespace {
constexpr int kFieldMargin = 10;
}

KeyboardAvoidingScrollView::KeyboardAvoidingScrollView(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(qApp, &QApplication::focusChanged, this, &KeyboardAvoidingScrollView::onFocusChanged);
}

KeyboardAvoidingScrollView::~KeyboardAvoidingScrollView() = default;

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
    ensureWidgetVisible(w, kFieldMargin, kFieldMargin);
}

void KeyboardAvoidingScrollView::onFocusChanged(QWidget*, QWidget* now) {
    if (now && widget() && widget()->isAncestorOf(now)) scrollToWidget(now);
}

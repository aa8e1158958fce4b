#pragma once

#include <QPointer>
#include <QScrollArea>

// A scroll area that keeps the focused input visible: when a field inside it gets the focus it scrolls
// the field into view, above the area an on-screen keyboard would cover (keyboardHeight, 0 on a desktop).
class KeyboardAvoidingScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit KeyboardAvoidingScrollView(QWidget* parent = nullptr);
    ~KeyboardAvoidingScrollView() override;

    void setKeyboardHeight(int points);
    int keyboardHeight() const;
    // Scrolls so that the widget (inside the area) is visible above the keyboard area.
    void scrollToWidget(QWidget* widget);

private:
    void onFocusChanged(QWidget* old, QWidget* now);
    int keyboardHeight_ = 0;
};

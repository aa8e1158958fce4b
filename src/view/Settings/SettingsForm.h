#pragma once

#include "widgets/Theme.h"

#include <QString>

class KeyboardAvoidingScrollView;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

// Builds the plain forms of the settings screens: a keyboard-avoiding scroll view filling the screen
// with labels, white fields and grey hints stacked on the settings grey.
class SettingsForm {
public:
    static constexpr int kMargin = 20, kTop = 24, kFieldHeight = Theme::Metrics::kTouchHeight, kSpacing = 10;

    // `screen` gets the scroll view as its only content; `styleName` is its class name for the ground.
    SettingsForm(QWidget* screen, const QString& styleName);

    KeyboardAvoidingScrollView* scroll() const { return scroll_; }
    QWidget* content() const { return content_; }
    QVBoxLayout* layout() const { return layout_; }
    QLabel* addLabel(const QString& text);
    QLineEdit* addField(const QString& objectName);
    QLabel* addHint(const QString& text);
    // Any other widget, full width.
    void addWidget(QWidget* widget);
    // Closes the form (the rest of the height stays empty).
    void finish();

    static QString fieldStyle();
    // The look of a field's bold label above it.
    static QString labelStyle();

private:
    KeyboardAvoidingScrollView* scroll_;
    QWidget* content_;
    QVBoxLayout* layout_;
    QLabel* lastLabel_ = nullptr;
};

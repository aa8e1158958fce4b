#include "view/Settings/SettingsForm.h"

#include "widgets/KeyboardAvoidingScrollView.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

SettingsForm::SettingsForm(QWidget* screen, const QString& styleName) {
    screen->setAttribute(Qt::WA_StyledBackground);
    screen->setStyleSheet(QStringLiteral("%1{background:#eceff2}").arg(styleName));
    scroll_ = new KeyboardAvoidingScrollView(screen);
    scroll_->setObjectName(QStringLiteral("formScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("formContent"));
    content_->setStyleSheet(QStringLiteral("#formContent{background:#eceff2}"));
    layout_ = new QVBoxLayout(content_);
    layout_->setContentsMargins(kMargin, kTop, kMargin, kTop);
    layout_->setSpacing(kSpacing);
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
}

QString SettingsForm::fieldStyle() {
    return QStringLiteral("QLineEdit{background:white;border:1px solid #d6d9de;border-radius:6px;padding:0 10px;font-size:16px;color:#222}"
                          "QLineEdit:disabled{color:#999;background:#f4f5f7}");
}

QLabel* SettingsForm::addLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("QLabel{color:#333;font-size:15px;font-weight:bold}"));
    layout_->addWidget(label);
    return label;
}

QLineEdit* SettingsForm::addField(const QString& objectName) {
    auto* field = new QLineEdit;
    field->setObjectName(objectName);
    field->setFixedHeight(kFieldHeight);
    field->setStyleSheet(fieldStyle());
    layout_->addWidget(field);
    return field;
}

QLabel* SettingsForm::addHint(const QString& text) {
    auto* hint = new QLabel(text);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("QLabel{color:#8e8e93;font-size:13px}"));
    layout_->addWidget(hint);
    return hint;
}

void SettingsForm::addWidget(QWidget* widget) { layout_->addWidget(widget); }

void SettingsForm::finish() {
    layout_->addStretch();
    scroll_->setWidget(content_);
}

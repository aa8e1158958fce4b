/*
 * Lets the owner change the express number (the user's shareID) and sends it through the shared
 * UpdateToKeyOperation. onSendToKey rejects an empty field and closes the screen without a request
 * when the text equals the current number. Otherwise it asks for confirmation in an AlertView, and
 * only the first button of that same alert, handled in alertView, starts the operation. The result
 * callbacks detach the delegate, then either pop the screen after a success message or show the
 * error and stay.
 */
#include "view/Settings/SetToKeyViewController.h"

#include "model/User.h"
#include "protocol/ErrorCode.h"
#include "service/UpdateToKeyOperation.h"
#include "widgets/OutcomeOverlay.h"
#include "view/Settings/SettingsForm.h"
#include "widgets/ShowInWindow.h"
#include "widgets/KeyboardAvoidingScrollView.h"
#include "widgets/NavigationController.h"

#include <QAbstractButton>
#include <QLineEdit>

SetToKeyViewController::SetToKeyViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("SetToKeyViewController"));
}

SetToKeyViewController::~SetToKeyViewController() {
    // A result arriving after the screen went reaches nobody.
    UpdateToKeyOperation* op = UpdateToKeyOperation::shareOperation();
    if (op->delegate() == this) op->setDelegate(nullptr);
}

void SetToKeyViewController::viewDidLoad() {
    setTitle(tr("设置快递号"));
    OutcomeOverlay::installPopButton(this, QStringLiteral("back_button.png"), QStringLiteral("back_button_press.png"));
    QAbstractButton* confirm =
        OutcomeOverlay::barButton(QStringLiteral("commit_normal.png"), QStringLiteral("commit_press.png"),
                                  QStringLiteral("confirmButton"), tr("确定"));
    connect(confirm, &QAbstractButton::clicked, this, &SetToKeyViewController::onSendToKey);
    setRightBarButton(confirm);

    SettingsForm form(this, QStringLiteral("SetToKeyViewController"));
    scroll_ = form.scroll();
    form.addLabel(tr("个性快递号"));
    field_ = form.addField(QStringLiteral("toKeyField"));
    field_->setText(User::defaultUser()->shareID());
    form.addHint(
        tr("快递号是朋友给您发资料时填写的号码，建议改成方便记忆的号码。个性快递号一天只能修改一次。"));
    form.finish();
    // The return key only puts the keyboard away; confirming is the bar button's job.
    connect(field_, &QLineEdit::returnPressed, field_, &QLineEdit::clearFocus);
}

void SetToKeyViewController::onBack() { OutcomeOverlay::popScreen(this); }

void SetToKeyViewController::onSendToKey() {
    const QString text = field_->text();
    if (text.isEmpty()) {
        showInWindow(new AlertView(tr("提示"), tr("个性快递号不能为空"), nullptr, {tr("确定")}, 0));
        return;
    }
    // No request is made for an unchanged number; the screen just closes.
    if (text == User::defaultUser()->shareID()) {
        onBack();
        return;
    }
    field_->clearFocus();
    auto* alert = new AlertView(QString(), tr("个性快递号一天只能修改一次，您确定要修改吗?"), this,
                                {tr("确定"), tr("取消")}, 1);
    // confirmAlert_ is a QPointer, so it becomes null if the alert is deleted. alertView compares
    // against it to ignore any other alert that calls back.
    confirmAlert_ = alert;
    showInWindow(alert);
}

void SetToKeyViewController::alertView(AlertView* alert, int buttonIndex) {
    // Index 0 is the confirm button; cancel does nothing. The pointer is reset so a repeat call
    // from the same alert cannot start a second operation.
    if (alert != confirmAlert_ || buttonIndex != 0) return;
    confirmAlert_ = nullptr;
    UpdateToKeyOperation* op = UpdateToKeyOperation::shareOperation();
    // The text is read again here rather than kept from when the alert was shown.
    op->setTokey(field_->text());
    op->setDelegate(this);
    op->startOperation();
    field_->clearFocus();
    OutcomeOverlay::showWorkingFor(this, tr("处理中"));
}

void SetToKeyViewController::updateToKeySucceed() {
    UpdateToKeyOperation::shareOperation()->setDelegate(nullptr);
    OutcomeOverlay::showSuccessThenPop(this, tr("设置成功"));
}

void SetToKeyViewController::updateToKeyFailed(const OptionalError& error) {
    UpdateToKeyOperation::shareOperation()->setDelegate(nullptr);
    OutcomeOverlay::showOutcome(OutcomeOverlay::hostOf(this), QStringLiteral("wrong.png"), ErrorCode::errorMsg(error), OutcomeOverlay::kFailureSeconds);
}

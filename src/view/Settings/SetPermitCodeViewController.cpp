/*
 * Lets the owner turn the send password on or off and set a new one, then sends the result through
 * the shared UpdatePermitOperation. viewDidLoad builds the switch row and the masked field, fills
 * the field with kMask when a current or last password is stored, and ties the switch to
 * applySwitch. A focus-in on the field (caught by eventFilter) clears it and sets beginEdit_,
 * which makes permitCodeToSend take the typed text instead of a stored password. onConfirm checks
 * the text and starts the operation with this screen as delegate. The result callbacks and the
 * destructor detach the delegate so a later result does not reach a destroyed screen.
 */
#include "view/Settings/SetPermitCodeViewController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "model/User.h"
#include "protocol/ErrorCode.h"
#include "service/UpdatePermitOperation.h"
#include "view/Settings/SettingsForm.h"
#include "view/Settings/SwitchButton.h"
#include "widgets/AlertView.h"
#include "widgets/DarkStyles.h"
#include "widgets/NavigationController.h"
#include "widgets/OutcomeOverlay.h"
#include "widgets/ShowInWindow.h"
#include "widgets/Theme.h"

// Empty is told apart from a bad length so each gets its own alert. toUcs4 counts code points:
// "ab😀c" is 5 UTF-16 units but 4 characters, so it meets the minimum of 4.
SetPermitCodeViewController::Check SetPermitCodeViewController::checkPermitCode(const QString& text) {
    if (text.isEmpty()) return Check::Empty;
    const qsizetype characters = text.toUcs4().size();
    if (characters < kMinLength || characters > kMaxLength) return Check::BadLength;
    return Check::Ok;
}

// The order of tests matters: typed text wins over both stored passwords. Example: the screen
// loaded with the switch off and lastpermitcode "abcd"; the owner turns the switch on and confirms
// without touching the field. fieldText is the mask, beginEdit is false and useLastPermitCode is
// true, so "abcd" is sent. With the switch off, nullopt is returned and the password is removed.
std::optional<QString> SetPermitCodeViewController::permitCodeToSend(const State& state) {
    if (!state.switchOn) return std::nullopt;
    // The mask on an untouched field stands for a stored password; it is never sent itself.
    if (state.beginEdit) return state.fieldText;
    if (state.useLastPermitCode) return state.lastpermitcode;
    return state.permitcode;
}

SetPermitCodeViewController::SetPermitCodeViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("SetPermitCodeViewController"));
}

// The operation is a shared instance that outlives this screen. Clearing the delegate only when it
// is still this screen leaves another screen's registration alone.
SetPermitCodeViewController::~SetPermitCodeViewController() {
    UpdatePermitOperation* op = UpdatePermitOperation::shareOperation();
    if (op->delegate() == this) op->setDelegate(nullptr);
}

void SetPermitCodeViewController::viewDidLoad() {
    setTitle(tr("设置发送密码"));
    OutcomeOverlay::installPopButton(this, QStringLiteral("cancel_normal.png"), QStringLiteral("cancel_press.png"));
    QAbstractButton* confirm =
        OutcomeOverlay::barButton(QStringLiteral("commit_normal.png"), QStringLiteral("commit_press.png"),
                                  QStringLiteral("confirmButton"), tr("确定"));
    connect(confirm, &QAbstractButton::clicked, this, &SetPermitCodeViewController::onConfirm);
    setRightBarButton(confirm);

    // The form object only holds pointers while building. Its scroll view is parented to this
    // screen, so the form can go out of scope after finish.
    SettingsForm form(this, QStringLiteral("SetPermitCodeViewController"));
    auto* switchRow = new QWidget;
    switchRow->setObjectName(QStringLiteral("switchRow"));
    switchRow->setAttribute(Qt::WA_StyledBackground);
    Theme::styleSheet(switchRow, [=] {
        return QString(
            QStringLiteral("#switchRow{background:%1;border:1px solid %2;border-radius:6px}")
                .arg(Theme::css(Theme::palette().surface), Theme::css(Theme::palette().fieldBorder)));
    });
    // The row is a little taller than a plain field so the switch sits inside its border.
    switchRow->setFixedHeight(SettingsForm::kFieldHeight + 6);
    auto* rowLayout = new QHBoxLayout(switchRow);
    rowLayout->setContentsMargins(12, 0, 10, 0);
    auto* switchLabel = new QLabel(tr("发送密码"));
    Theme::styleSheet(switchLabel, [=] {
        return QString(QStringLiteral("QLabel{font-size:%1px;color:%2}")
                           .arg(Theme::Type::kCallout)
                           .arg(Theme::css(Theme::palette().text)));
    });
    rowLayout->addWidget(switchLabel);
    rowLayout->addStretch();
    switch_ = new SwitchButton;
    switch_->setObjectName(QStringLiteral("permitSwitch"));
    switch_->setAccessibleName(tr("发送密码"));
    switch_->setAccessibleDescription(tr("开关：朋友在网页上发送时是否需要输入发送密码"));
    rowLayout->addWidget(switch_);
    form.addWidget(switchRow);
    form.addHint(tr("开启后，朋友在网页上给您发资料时需要输入发送密码。"));

    // The label, the field and the reveal box share one container so applySwitch can hide them
    // together.
    container_ = new QWidget;
    container_->setObjectName(QStringLiteral("permitContainer"));
    auto* containerLayout = new QVBoxLayout(container_);
    containerLayout->setContentsMargins(0, 6, 0, 0);
    containerLayout->setSpacing(SettingsForm::kSpacing);
    auto* label = new QLabel(tr("发送密码"));
    Theme::styleSheet(label, &SettingsForm::labelStyle);
    containerLayout->addWidget(label);
    field_ = new QLineEdit;
    field_->setObjectName(QStringLiteral("permitField"));
    label->setBuddy(field_);
    field_->setFixedHeight(SettingsForm::kFieldHeight);
    Theme::styleSheet(field_, &SettingsForm::fieldStyle);
    field_->setPlaceholderText(tr("4-16位英文字符和数字"));
    // The filter is what turns a real focus on the field into beginEditing, which replaces the
    // mask with an empty field.
    field_->installEventFilter(this);
    // The password is for senders, not for whoever looks over the owner's shoulder: typed masked,
    // shown in clear only on asking.
    field_->setEchoMode(QLineEdit::Password);
    containerLayout->addWidget(field_);
    reveal_ = new QCheckBox(tr("显示密码"));
    reveal_->setObjectName(QStringLiteral("revealPermitCode"));
    DarkStyles::followCheckBox(reveal_);
    // A click must not take the focus from the field (coming back to it starts a new password).
    reveal_->setFocusPolicy(Qt::TabFocus);
    // Only the echo mode changes; the text and the focus stay as they are.
    connect(reveal_, &QCheckBox::toggled, field_,
            [this](bool shown) { field_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    containerLayout->addWidget(reveal_);
    form.addWidget(container_);
    form.finish();
    // Return only leaves the field. Leaving is not a confirm, and the text stays for the bar
    // button.
    connect(field_, &QLineEdit::returnPressed, field_, &QLineEdit::clearFocus);

    // With a current password the switch starts on and the field shows the mask. With none but a
    // last one, the switch starts off, the field shows the mask and useLastPermitCode_ is set, so
    // turning the switch on and confirming restores the last password. With neither, the field
    // stays empty and turning the switch on requires typing.
    User* user = User::defaultUser();
    if (!user->permitcode().isEmpty()) {
        switch_->setChecked(true);
        field_->setText(kMask);
    } else {
        switch_->setChecked(false);
        if (!user->lastpermitcode().isEmpty()) {
            field_->setText(kMask);
            useLastPermitCode_ = true;
        }
    }
    // The setChecked calls above come before the connect, so they do not trigger applySwitch; this
    // explicit call applies the starting state once.
    applySwitch();
    connect(switch_, &QAbstractButton::toggled, this, &SetPermitCodeViewController::applySwitch);
}

// The field's text and beginEdit_ are left as they are, so turning the switch off and on again
// keeps what was typed.
void SetPermitCodeViewController::applySwitch() {
    const bool on = switch_->isChecked();
    field_->setEnabled(on);
    container_->setVisible(on);
}

bool SetPermitCodeViewController::eventFilter(QObject* watched, QEvent* event) {
    // The window getting the focus back is not the owner starting to type.
    if (watched == field_ && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Window activation and popup focus (focus coming back after a menu, such as the field's
        // context menu, closes) are excluded. A click, Tab or a buddy shortcut each count as
        // starting a new password.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) beginEditing();
    }
    return ViewController::eventFilter(watched, event);
}

// The field is cleared on every qualifying focus-in, so returning to it discards what was typed.
// beginEdit_ never goes back to false, so a field left empty fails the Empty check instead of
// re-sending the stored password.
void SetPermitCodeViewController::beginEditing() {
    beginEdit_ = true;
    field_->clear();
}

void SetPermitCodeViewController::onBack() { OutcomeOverlay::popScreen(this); }

void SetPermitCodeViewController::onConfirm() {
    field_->clearFocus();
    User* user = User::defaultUser();
    // The snapshot lets the static permitCodeToSend decide from plain values.
    State state{switch_->isChecked(), field_->text(), beginEdit_, useLastPermitCode_, user->permitcode(), user->lastpermitcode()};
    if (state.switchOn) {
        // An untouched mask is six characters and passes, so confirming without typing is
        // accepted; permitCodeToSend then swaps in a stored password. With the switch off, nothing
        // is checked and the field's text is ignored.
        const Check check = checkPermitCode(state.fieldText);
        if (check == Check::Empty) {
            showInWindow(new AlertView(tr("提示"), tr("发送密码不能为空"), nullptr, {tr("确定")}, 0));
            return;
        }
        if (check == Check::BadLength) {
            showInWindow(
                new AlertView(tr("提示"), tr("请输入4-16位英文字符和数字"), nullptr, {tr("确定")}, 0));
            return;
        }
    }
    UpdatePermitOperation* op = UpdatePermitOperation::shareOperation();
    op->setPermitCode(permitCodeToSend(state));
    // The delegate is set before the start so that the result callbacks find this screen.
    op->setDelegate(this);
    op->startOperation();
    OutcomeOverlay::showWorkingFor(this, tr("处理中"));
}

// Detaching here leaves nothing for the destructor to clear.
void SetPermitCodeViewController::updatePermitSucceed() {
    UpdatePermitOperation::shareOperation()->setDelegate(nullptr);
    OutcomeOverlay::showSuccessThenPop(this, tr("设置成功"));
}

// On failure the screen stays open with the field as it was, so the owner can confirm again.
void SetPermitCodeViewController::updatePermitFailed(const OptionalError& error) {
    UpdatePermitOperation::shareOperation()->setDelegate(nullptr);
    OutcomeOverlay::showOutcome(OutcomeOverlay::hostOf(this), QStringLiteral("wrong.png"), ErrorCode::errorMsg(error), OutcomeOverlay::kFailureSeconds);
}

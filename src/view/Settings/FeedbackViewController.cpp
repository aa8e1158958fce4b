/*
 * Runs the feedback form. viewDidLoad builds the remark box, the contact-kind button and the
 * contact field with SettingsForm, and sets up the submit bar button. Submitting checks the
 * remark, fills the shared VxFeedbackHelper, makes this controller its delegate and shows a
 * working overlay. The helper then answers through feedbackSucceed, which shows success and pops
 * the screen, or feedbackFailed, which re-enables submit. The contact kind is chosen through an
 * ActionSheet whose index maps into contactKinds.
 */
#include "view/Settings/FeedbackViewController.h"

#include "widgets/OutcomeOverlay.h"
#include "view/Settings/SettingsForm.h"
#include "widgets/ShowInWindow.h"
#include "widgets/AlertView.h"
#include "widgets/NavigationController.h"
#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

QStringList FeedbackViewController::contactKinds() {
    // The list's order is the index order the picker reports, so didSelectContactKind can look a
    // kind up by position.
    return {tr("邮箱"), tr("手机号"), QStringLiteral("QQ"), QStringLiteral("MSN"), tr("飞信")};
}

FeedbackViewController::FeedbackViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("FeedbackViewController"));
}

FeedbackViewController::~FeedbackViewController() {
    // The helper is shared and outlives this screen. The delegate is cleared only when it still
    // points here, so another controller that took it over is not cut off.
    VxFeedbackHelper* helper = VxFeedbackHelper::shareHelper();
    if (helper->delegate() == this) helper->setDelegate(nullptr);
}

void FeedbackViewController::viewDidLoad() {
    setTitle(tr("意见反馈"));
    OutcomeOverlay::installPopButton(this, QStringLiteral("back_button.png"), QStringLiteral("back_button_press.png"));
    submit_ =
        OutcomeOverlay::barButton(QStringLiteral("commit_normal.png"), QStringLiteral("commit_press.png"),
                                  QStringLiteral("submitButton"), tr("提交"));
    connect(submit_, &QAbstractButton::clicked, this, &FeedbackViewController::onSubmitFeedBack);
    setRightBarButton(submit_);

    SettingsForm form(this, QStringLiteral("FeedbackViewController"));
    QLabel* remarkLabel = form.addLabel(tr("您的意见"));
    text_ = new QPlainTextEdit;
    remarkLabel->setBuddy(text_);
    text_->setObjectName(QStringLiteral("feedbackText"));
    text_->setFixedHeight(kTextHeight);
    // A remark has no use for tab characters; Tab goes on to the contact fields instead of trapping the keys.
    text_->setTabChangesFocus(true);
    text_->setPlaceholderText(tr("请写下您的意见和建议，我们会认真阅读"));
    Theme::styleSheet(text_, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(QStringLiteral("QPlainTextEdit{background:%1;border:1px solid "
                                      "%2;border-radius:%3px;padding:6px;font-size:%4px;color:%5}")
                           .arg(Theme::css(colours.surface), Theme::css(colours.fieldBorder))
                           .arg(kTextRadius)
                           .arg(Theme::Type::kBody)
                           .arg(Theme::css(colours.text)));
    });
    form.addWidget(text_);

    form.addLabel(tr("联系方式（选填）"));
    auto* contactRow = new QWidget;
    auto* rowLayout = new QHBoxLayout(contactRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    // The button starts on the first kind, and only its label changes afterwards.
    kindButton_ = new QPushButton(contactKinds().first());
    kindButton_->setObjectName(QStringLiteral("contactKindButton"));
    kindButton_->setAccessibleDescription(tr("选择联系方式的种类"));
    kindButton_->setFixedSize(kKindWidth, kContactHeight);
    kindButton_->setCursor(Qt::PointingHandCursor);
    Theme::styleSheet(kindButton_, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(
            QStringLiteral(
                "QPushButton{background:%1;border:1px solid %2;border-radius:6px;font-size:%3px;color:%4}"
                "QPushButton:pressed{background:%5}")
                .arg(Theme::css(colours.surface), Theme::css(colours.fieldBorder))
                .arg(Theme::Type::kBody)
                .arg(Theme::css(colours.tint), Theme::css(colours.controlPressed)));
    });
    connect(kindButton_, &QPushButton::clicked, this, &FeedbackViewController::onChangeContactMethodBtn);
    rowLayout->addWidget(kindButton_);
    contact_ = new QLineEdit;
    contact_->setObjectName(QStringLiteral("contactField"));
    contact_->setAccessibleName(tr("联系方式（选填）"));
    contact_->setFixedHeight(kContactHeight);
    Theme::styleSheet(contact_, &SettingsForm::fieldStyle);
    contact_->setPlaceholderText(tr("方便我们联系您"));
    rowLayout->addWidget(contact_);
    form.addWidget(contactRow);
    form.addHint(tr("联系方式只用于回复您的反馈。"));
    form.finish();
}

void FeedbackViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The keyboard comes up at once: the screen is there to be typed into.
    text_->setFocus(Qt::OtherFocusReason);
}

void FeedbackViewController::onBack() { OutcomeOverlay::popScreen(this); }

void FeedbackViewController::onSubmitFeedBack() {
    // Only a completely empty remark is refused; text made only of spaces or line breaks passes.
    if (text_->toPlainText().isEmpty()) {
        showInWindow(new AlertView(tr("提示"), tr("请填写反馈内容"), nullptr, {tr("确定")}, 0));
        return;
    }
    sendFeedback();
}

void FeedbackViewController::sendFeedback() {
    VxFeedbackHelper* helper = VxFeedbackHelper::shareHelper();
    // The delegate is set before sending so an answer cannot arrive while nobody listens for it.
    helper->setDelegate(this);
    helper->content = text_->toPlainText();
    helper->project = VxFeedbackHelper::kProject;
    helper->contactMethod = contact_->text();
    helper->sendFeedback();
    // Submit stays disabled until feedbackFailed turns it back on; on success the screen is popped
    // instead.
    submit_->setEnabled(false);
    text_->clearFocus();
    contact_->clearFocus();
    OutcomeOverlay::showWorkingFor(this, tr("提交反馈中..."));
}

void FeedbackViewController::feedbackSucceed() {
    OutcomeOverlay::showSuccessThenPop(this, tr("反馈成功，感谢您的反馈!"));
}

void FeedbackViewController::feedbackFailed(const OptionalError& error) {
    submit_->setEnabled(true);
    // When the failure carries an error, the network message is shown; without one, the "too
    // frequent" message is shown.
    OutcomeOverlay::showOutcome(OutcomeOverlay::hostOf(this), QStringLiteral("wrong.png"),
                                error ? tr("网络异常，请稍后再试") : tr("操作太过频繁，请稍后再试"),
                                kOutcomeSeconds);
}

void FeedbackViewController::onChangeContactMethodBtn() {
    // Focus is dropped from both fields before the sheet opens over the form.
    text_->clearFocus();
    contact_->clearFocus();
    auto* picker = new ActionSheet(tr("选择联系方式"), this, tr("取消"), contactKinds());
    picker->showInView(window());
}

void FeedbackViewController::actionSheet(ActionSheet*, int buttonIndex) { didSelectContactKind(buttonIndex); }

void FeedbackViewController::didSelectContactKind(int row) {
    const QStringList kinds = contactKinds();
    // An index outside the list leaves the button's label as it was.
    if (row >= 0 && row < kinds.size()) kindButton_->setText(kinds[row]);
}

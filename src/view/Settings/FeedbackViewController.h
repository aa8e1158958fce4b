#pragma once

#include "service/VxFeedbackHelper.h"
#include "widgets/ActionSheet.h"
#include "widgets/Theme.h"
#include "widgets/ViewController.h"

#include <QStringList>

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The feedback form: a remark, an optional contact address labelled by its kind, posted to the
// feedback host. Submitting is disabled until the outcome arrives.
class FeedbackViewController : public ViewController, public VxFeedbackHelperDelegate, public ActionSheetDelegate {
    Q_OBJECT
public:
    static constexpr int kTextHeight = 160, kTextRadius = 8, kContactHeight = Theme::Metrics::kTouchHeight,
                         kKindWidth = 80;
    static constexpr double kOutcomeSeconds = 1.0;
    static QStringList contactKinds();

    explicit FeedbackViewController(QWidget* parent = nullptr);
    ~FeedbackViewController() override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void onSubmitFeedBack();
    void onChangeContactMethodBtn();
    // The picker's choice: the contact button takes the kind's name.
    void didSelectContactKind(int row);
    void onBack();

    void feedbackSucceed() override;
    void feedbackFailed(const OptionalError& error) override;
    void actionSheet(ActionSheet* sheet, int buttonIndex) override;

    QPlainTextEdit* textView() const { return text_; }
    QLineEdit* contactField() const { return contact_; }
    QPushButton* contactButton() const { return kindButton_; }
    QAbstractButton* submitButton() const { return submit_; }

private:
    void sendFeedback();

    QPlainTextEdit* text_ = nullptr;
    QLineEdit* contact_ = nullptr;
    QPushButton* kindButton_ = nullptr;
    QAbstractButton* submit_ = nullptr;
};

#pragma once

#include "service/UpdateToKeyOperationDelegate.h"
#include "widgets/AlertView.h"
#include "widgets/ViewController.h"

#include <QPointer>

class KeyboardAvoidingScrollView;
class QLineEdit;

// Changing the express number: the field starts with the number in use; the service allows one change
// a day, so the owner confirms before it is sent.
class SetToKeyViewController : public ViewController, public UpdateToKeyOperationDelegate, public AlertViewDelegate {
    Q_OBJECT
public:
    explicit SetToKeyViewController(QWidget* parent = nullptr);
    ~SetToKeyViewController() override;

    void viewDidLoad() override;

    void onSendToKey();
    void onBack();
    QLineEdit* field() const { return field_; }

    void updateToKeySucceed() override;
    void updateToKeyFailed(const OptionalError& error) override;
    void alertView(AlertView* alert, int buttonIndex) override;

private:

    KeyboardAvoidingScrollView* scroll_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPointer<AlertView> confirmAlert_;
};

#pragma once

#include "service/RegistDeviceOperationDelegate.h"
#include "widgets/ViewController.h"

#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;

// Told when the device has its number.
class RegistDeviceViewDelegate {
public:
    virtual ~RegistDeviceViewDelegate() = default;
    virtual void registeDeviceSucceed() = 0;
};

// The screen that registers the device: the launch picture until registration is under way, then
// a tip while it runs, and the reason with a retry button when it fails. It attaches to a
// registration that already runs (started while the guide was showing) instead of starting another.
// While the owner has not yet agreed to the agreement it registers nothing and says it waits.
class RegistDeviceViewController : public ViewController, public RegistDeviceOperationDelegate {
    Q_OBJECT
public:
    explicit RegistDeviceViewController(RegistDeviceViewDelegate* owner, QWidget* parent = nullptr);
    ~RegistDeviceViewController() override;

    // Set before the screen loads: registration waits until agreementAccepted().
    void setAgreementPending(bool pending) { agreementPending_ = pending; }
    bool agreementPending() const { return agreementPending_; }
    // The owner agreed: registration starts (or the screen attaches to the one running).
    void agreementAccepted();
    static QString tryingText() { return tr("正在为您注册快递号，请稍候..."); }
    static QString agreementWaitText() { return tr("同意用户协议后开始注册快递号"); }

    void viewDidLoad() override;
    void retry();
    void onRetry();
    void changeViewToTrying();
    void changeViewToFailed();
    void hideDefaultView();

    void registDeviceSucceed() override;
    void registDeviceFailed(const OptionalError& error) override;

    QLabel* tryingTip() const { return tryingTip_; }
    QLabel* errorTip() const { return errorTip_; }
    QPushButton* retryButton() const { return retryButton_; }
    QLabel* launchImage() const { return launchImage_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void detachFromOperation();
    QPointer<QObject> ownerObject_;
    RegistDeviceViewDelegate* owner_;
    QLabel* launchImage_ = nullptr;
    QLabel* logo_ = nullptr;
    QLabel* tryingTip_ = nullptr;
    QLabel* errorTip_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    bool agreementPending_ = false;
};

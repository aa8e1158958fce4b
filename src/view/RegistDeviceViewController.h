#pragma once

#include "service/RegistDeviceOperationDelegate.h"
#include "widgets/ViewController.h"

#include <QPointer>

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
class RegistDeviceViewController : public ViewController, public RegistDeviceOperationDelegate {
    Q_OBJECT
public:
    explicit RegistDeviceViewController(RegistDeviceViewDelegate* owner, QWidget* parent = nullptr);
    ~RegistDeviceViewController() override;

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
};

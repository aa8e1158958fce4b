#pragma once

#include "service/UpdatePermitOperationDelegate.h"
#include "widgets/ViewController.h"

#include <QString>

#include <optional>

class QCheckBox;
class QLineEdit;
class QWidget;
class SwitchButton;

// Setting or removing the send password that senders on the web page must give. With a password set
// the field shows "******" until the owner types; confirming without typing re-sends the stored
// password (or the last one, when the switch is turned on again after a removal).
class SetPermitCodeViewController : public ViewController, public UpdatePermitOperationDelegate {
    Q_OBJECT
public:
    static constexpr int kMinLength = 4, kMaxLength = 16;
    static inline const QString kMask = QStringLiteral("******");

    enum class Check { Ok, Empty, BadLength };
    // The rule for a typed password, counted in characters (not bytes, not UTF-16 units).
    static Check checkPermitCode(const QString& text);

    // The screen's state when the owner confirms.
    struct State {
        bool switchOn = false;
        QString fieldText;
        bool beginEdit = false;
        bool useLastPermitCode = false;
        QString permitcode;
        QString lastpermitcode;
    };
    // The password sent for that state: none removes it. Only valid after checkPermitCode passed
    // (or with the switch off).
    static std::optional<QString> permitCodeToSend(const State& state);

    explicit SetPermitCodeViewController(QWidget* parent = nullptr);
    ~SetPermitCodeViewController() override;

    void viewDidLoad() override;

    void onConfirm();
    void onBack();
    // Applies the switch to the field and its container.
    void applySwitch();

    SwitchButton* switchButton() const { return switch_; }
    QLineEdit* field() const { return field_; }
    // Shows the typed password in clear while checked.
    QCheckBox* revealButton() const { return reveal_; }
    QWidget* fieldContainer() const { return container_; }
    bool beginEdit() const { return beginEdit_; }
    bool useLastPermitCode() const { return useLastPermitCode_; }

    void updatePermitSucceed() override;
    void updatePermitFailed(const OptionalError& error) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void beginEditing();

    SwitchButton* switch_ = nullptr;
    QLineEdit* field_ = nullptr;
    QCheckBox* reveal_ = nullptr;
    QWidget* container_ = nullptr;
    bool beginEdit_ = false;
    bool useLastPermitCode_ = false;
};

#pragma once

#include "lib/core/DelegatePointer.h"
#include "service/ServiceOperation.h"
#include "service/UpdatePermitOperationDelegate.h"

// Sets or clears the send password ("Main.updatePermit"). The password travels enciphered with
// the field cipher; the account keeps it in plain text, and keeps the last non-empty one so that
// the settings screen can offer it again after a clear.
class UpdatePermitOperation : public ServiceOperation {
    Q_OBJECT
public:
    static UpdatePermitOperation* shareOperation();

    // The password to set; nothing or an empty text clears it.
    const std::optional<QString>& permitCode() const { return permitCode_; }
    void setPermitCode(const std::optional<QString>& code) { permitCode_ = code; }

    // Not owned: held so that a destroyed delegate is never called. It must be a QObject.
    UpdatePermitOperationDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(UpdatePermitOperationDelegate* delegate) { delegate_ = delegate; }

    // The field cipher: DES-CBC with the envelope key, then Base64.
    static QString des_base64OfNSString(const QString& text);

    std::unique_ptr<HTTPRequest> genRequest() override;
    void operationReturn(const std::optional<QByteArray>& data) override;
    void operationFailed(const OptionalError& error) override;

private:
    UpdatePermitOperation() = default;
    bool settingPassword() const { return permitCode_ && !permitCode_->isEmpty(); }

    std::optional<QString> permitCode_;
    DelegatePointer<UpdatePermitOperationDelegate> delegate_;
};

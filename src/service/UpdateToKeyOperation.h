#pragma once

#include "lib/core/DelegatePointer.h"
#include "service/ServiceOperation.h"
#include "service/UpdateToKeyOperationDelegate.h"

// Sets the owner's personal express number ("Main.updateTokey"). The service allows one change
// a day; on success the account record takes the new number and is saved.
class UpdateToKeyOperation : public ServiceOperation {
    Q_OBJECT
public:
    static UpdateToKeyOperation* shareOperation();

    const std::optional<QString>& tokey() const { return tokey_; }
    void setTokey(const std::optional<QString>& tokey) { tokey_ = tokey; }

    // Not owned: held so that a destroyed delegate is never called. It must be a QObject.
    UpdateToKeyOperationDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(UpdateToKeyOperationDelegate* delegate) { delegate_ = delegate; }

    std::unique_ptr<HTTPRequest> genRequest() override;
    void operationReturn(const std::optional<QByteArray>& data) override;
    void operationFailed(const OptionalError& error) override;

private:
    UpdateToKeyOperation() = default;
    std::optional<QString> tokey_;
    DelegatePointer<UpdateToKeyOperationDelegate> delegate_;
};

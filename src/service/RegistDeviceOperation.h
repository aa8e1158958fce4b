#pragma once

#include "lib/core/DelegatePointer.h"
#include "service/RegistDeviceOperationDelegate.h"
#include "service/ServiceOperation.h"

// Registers the device ("Main.regDevice"): the common `devid` goes out, the service's express
// number `toid` (and the owner's personal one, `tokey`) comes back into the account record.
// The record is not saved here; the next save of the store writes it.
class RegistDeviceOperation : public ServiceOperation {
    Q_OBJECT
public:
    static RegistDeviceOperation* sharedOperation();

    // Not owned: held so that a destroyed delegate is never called. It must be a QObject.
    RegistDeviceOperationDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(RegistDeviceOperationDelegate* delegate) { delegate_ = delegate; }

    std::unique_ptr<HTTPRequest> genRequest() override;
    void operationReturn(const std::optional<QByteArray>& data) override;
    void operationFailed(const OptionalError& error) override;

private:
    RegistDeviceOperation() = default;
    DelegatePointer<RegistDeviceOperationDelegate> delegate_;
};

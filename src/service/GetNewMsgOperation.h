#pragma once

#include "lib/core/DelegatePointer.h"
#include "service/GetNewMsgOperationDelegate.h"
#include "service/ServiceOperation.h"

class JsonValue;

// Pulls the messages above the account's lastmsgid ("Main.getNewMsg"), stores them, raises
// lastmsgid, queues each for deletion on the service and wakes the deletion retrier.
class GetNewMsgOperation : public ServiceOperation {
    Q_OBJECT
public:
    static GetNewMsgOperation* shareOperation();

    // Not owned: held so that a destroyed delegate is never called. It must be a QObject.
    GetNewMsgOperationDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(GetNewMsgOperationDelegate* delegate) { delegate_ = delegate; }

    // Stores every message object of `list` (a JSON array; anything else counts as empty), raises
    // the account's lastmsgid, writes a pending-deletion entry per message, saves the store once
    // and wakes the deletion retrier. Answers the number of messages stored. Main thread only.
    int storeMsg(const JsonValue& list);

    std::unique_ptr<HTTPRequest> genRequest() override;
    void operationReturn(const std::optional<QByteArray>& data) override;
    void operationFailed(const OptionalError& error) override;

    // The account's lastmsgid as sent, or nothing while the account holds none. The record keeps
    // 0 for "none"; the service's ids start at 1, so 0 never names a stored message.
    static std::optional<QString> lastMsgIDMember();

private:
    GetNewMsgOperation() = default;
    DelegatePointer<GetNewMsgOperationDelegate> delegate_;
};

#pragma once

#include "lib/core/DelegatePointer.h"
#include "model/VxMessage.h"
#include "service/SendMsgOperationDelegate.h"
#include "service/ServiceOperation.h"

#include <QPointer>

class JsonValue;

// Commits a phone-made message to the service ("Main.sendMsg") once its attachment is on the
// upload host, and writes the service's answer (id, time, addresses) into the message. One
// instance per message, made by the message for each commit attempt.
class SendMsgOperation : public ServiceOperation {
    Q_OBJECT
public:
    SendMsgOperation() = default;

    // Reply code of a send password that does not match the service's.
    static constexpr int kPermitMismatchCode = 106;

    VxMessage* msg() const { return msg_.data(); }
    void setMsg(VxMessage* message) { msg_ = message; }
    // Not owned: held so that a destroyed delegate is never called. It must be a QObject.
    SendMsgOperationDelegate* sendMsgDelegate() const { return sendMsgDelegate_.get(); }
    void setSendMsgDelegate(SendMsgOperationDelegate* delegate) { sendMsgDelegate_ = delegate; }

    // The request members of the commit, without the common ones and the signature.
    ParameterSet sendMsgMembers() const;
    // Writes the reply's "data" into the message and its attachment (does not save).
    void storeMsg(const JsonValue& data);

    std::unique_ptr<HTTPRequest> genRequest() override;
    void operationReturn(const std::optional<QByteArray>& data) override;
    void operationFailed(const OptionalError& error) override;

private:
    QPointer<VxMessage> msg_;
    DelegatePointer<SendMsgOperationDelegate> sendMsgDelegate_;
};

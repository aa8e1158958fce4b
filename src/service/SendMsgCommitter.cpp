/*
 * Runs one send-message operation per commit attempt. The attempt object owns the operation and is
 * also its delegate, mapping success or failure onto the commit's completion.
 */
#include "service/SendMsgCommitter.h"

#include "service/SendMsgOperation.h"

#include <QObject>

namespace {
// The operation's delegate for one attempt; going away detaches and stops the operation.
class SendMsgCommit : public QObject, public PhotoCommitter::Commit, public SendMsgOperationDelegate {
public:
    SendMsgCommit(VxMessage* message, PhotoCommitter::Completion done) : done_(std::move(done)) {
        operation_.setMsg(message);
        operation_.setSendMsgDelegate(this);
        operation_.asynStartOperation();
    }
    // Detaching before stopping means no report from the operation reaches this object while it is
    // being destroyed.
    ~SendMsgCommit() override {
        operation_.setSendMsgDelegate(nullptr);
        operation_.stopOperation();
    }
    void sendMsgSucceed() override { done_(true); }
    void sendMsgFailed(const OptionalError&) override { done_(false); }

private:
    SendMsgOperation operation_;
    PhotoCommitter::Completion done_;
};
}  // namespace

std::unique_ptr<PhotoCommitter::Commit> SendMsgCommitter::startCommit(VxMessage* message, Completion done) {
    return std::make_unique<SendMsgCommit>(message, std::move(done));
}

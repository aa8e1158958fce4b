#pragma once

#include "lib/core/DelegatePointer.h"
#include "service/DeleteMsgOperationDelegate.h"
#include "service/ServiceOperation.h"

#include <QList>
#include <QPointer>

#include <optional>

class DeletedMsgLog;

// Deletes one batch of messages on the service ("Main.delMultiMsg"). The deletion retrier is its
// only delegate.
class DeleteMsgOperation : public ServiceOperation {
    Q_OBJECT
public:
    using Batch = QList<QPointer<DeletedMsgLog>>;

    static DeleteMsgOperation* shareOperation();

    // The entries to send. The list is the operation's own; the entries belong to the store, and an
    // entry the store has let go of meanwhile is simply not sent.
    const std::optional<Batch>& deleteMsgIDBatch() const { return deleteMsgIDBatch_; }
    void setDeleteMsgIDBatch(const std::optional<Batch>& batch) { deleteMsgIDBatch_ = batch; }

    // Not owned: held so that a destroyed delegate is never called. It must be a QObject.
    DeleteMsgOperationDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(DeleteMsgOperationDelegate* delegate) { delegate_ = delegate; }

    // The msgidlist value: the ids of the batch in order, joined by ","; nothing for an empty batch.
    std::optional<QString> deleteMsgIdList() const;

    std::unique_ptr<HTTPRequest> genRequest() override;
    void operationReturn(const std::optional<QByteArray>& data) override;
    void operationFailed(const OptionalError& error) override;

private:
    DeleteMsgOperation() = default;
    std::optional<Batch> deleteMsgIDBatch_;
    DelegatePointer<DeleteMsgOperationDelegate> delegate_;
};

/*
 * Builds the batch deletion request from the account's toid and the current batch, then routes the
 * reply to the delegate: success only for reply code 0; any other code goes through the common
 * code handling and is then reported as a failure with no error.
 */
#include "service/DeleteMsgOperation.h"

#include "lib/core/Check.h"
#include "model/DeletedMsgLog.h"
#include "model/User.h"
#include "net/HTTPRequest.h"

#include <QStringList>

DeleteMsgOperation* DeleteMsgOperation::shareOperation() {
    static DeleteMsgOperation* const instance = new DeleteMsgOperation;
    return instance;
}

std::optional<QString> DeleteMsgOperation::deleteMsgIdList() const {
    if (!deleteMsgIDBatch_) return std::nullopt;
    QStringList ids;
    // Entries the store has already released are null here and are skipped, so a batch holding
    // only released entries yields nothing; ids 7 and 9 give "7,9".
    for (const QPointer<DeletedMsgLog>& entry : *deleteMsgIDBatch_) {
        if (entry) ids.append(QString::number(entry->msgID()));
    }
    if (ids.isEmpty()) return std::nullopt;
    return ids.join(QLatin1Char(','));
}

std::unique_ptr<HTTPRequest> DeleteMsgOperation::genRequest() {
    PARCELO_CHECK(deleteMsgIDBatch_.has_value(), "_deleteMsgIDBatch != nil");
    ParameterSet members;
    addMember(members, QStringLiteral("toid"), presentValue(User::defaultUser()->toid()));
    addMember(members, QStringLiteral("msgidlist"), deleteMsgIdList());
    return genServiceRequest(QStringLiteral("Main.delMultiMsg"), members);
}

void DeleteMsgOperation::operationReturn(const std::optional<QByteArray>& data) {
    const RequestGenerator::Reply reply = RequestGenerator::decodePlainReply(data);
    if (reply.code != 0) {
        commonErrorCodeHandle(reply.code);
        operationFailed(std::nullopt);
        return;
    }
    if (auto* delegate = delegate_.get()) delegate->deleteSucceed();
}

void DeleteMsgOperation::operationFailed(const OptionalError& error) {
    if (auto* delegate = delegate_.get()) delegate->deleteFailed(error);
}

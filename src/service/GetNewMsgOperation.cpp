/*
 * Fetches the messages newer than the account's last id and, on reply code 0, stores them and
 * tells the delegate how many arrived; any other code reports a failure with no error, then goes
 * through the common code handling. Storing runs on the main thread: it inserts each message
 * object, writes a deletion entry for its id, saves the store once and wakes the deletion
 * watchdog.
 */
#include "service/GetNewMsgOperation.h"

#include "lib/core/Check.h"
#include "lib/json/JsonValue.h"
#include "model/CoredataMgr.h"
#include "model/DeletedMsgLog.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "net/HTTPRequest.h"
#include "platform/MainThread.h"
#include "service/DeleteMsgWatchDog.h"

GetNewMsgOperation* GetNewMsgOperation::shareOperation() {
    static GetNewMsgOperation* const instance = new GetNewMsgOperation;
    return instance;
}

// An account without a last id yields nothing here, not the text "0".
std::optional<QString> GetNewMsgOperation::lastMsgIDMember() {
    const std::optional<int64_t> last = User::defaultUser()->lastmsgid();
    if (!last) return std::nullopt;
    return QString::number(*last);
}

std::unique_ptr<HTTPRequest> GetNewMsgOperation::genRequest() {
    ParameterSet members;
    addMember(members, QStringLiteral("toid"), presentValue(User::defaultUser()->toid()));
    addMember(members, QStringLiteral("lastmsgid"), lastMsgIDMember());
    return genServiceRequest(QStringLiteral("Main.getNewMsg"), members);
}

void GetNewMsgOperation::operationReturn(const std::optional<QByteArray>& data) {
    const RequestGenerator::Reply reply = RequestGenerator::decodePlainReply(data);
    if (reply.code != 0) {
        operationFailed(std::nullopt);
        commonErrorCodeHandle(reply.code);
        return;
    }
    const int count = storeMsg(reply.data());
    if (auto* delegate = delegate_.get()) delegate->freshFinished(count);
}

void GetNewMsgOperation::operationFailed(const OptionalError& error) {
    if (auto* delegate = delegate_.get()) delegate->freshFailed(error);
}

int GetNewMsgOperation::storeMsg(const JsonValue& list) {
    PARCELO_CHECK_MAIN_THREAD();
    User* user = User::defaultUser();
    // After a fetch that found nothing the last id is 0, no longer absent.
    int64_t last = user->lastmsgid().value_or(0);
    int stored = 0;
    const size_t length = list.isArray() ? list.size() : 0;
    for (size_t i = 0; i < length; ++i) {
        const JsonValue record = list.at(i);
        // Only message objects make messages; a stray null or number in the list would otherwise
        // become an empty message with id 0 and a deletion request for it.
        if (!record.isObject()) continue;
        VxMessage* message = VxMessage::insertMsgByJsonDic(record);
        const int64_t id = message->msgID();
        // The running maximum only rises: ids 12, 9 and 15 against a stored 10 leave 15. With no
        // message objects, the stored value (or 0) is written back.
        if (id > last) last = id;
        DeletedMsgLog::insertDeletedMsgLog(id);
        ++stored;
    }
    user->setLastmsgid(last);
    CoredataMgr::shareCoreDataMgr()->save();
    // If a deletion run is already in progress, this wakeup returns at once, and the new entries
    // are read from the store once the watchdog's in-memory list is used up.
    DeleteMsgWatchDog::shareWatchDog()->wakeup();
    return stored;
}

#include "service/UpdatePubkeyOperation.h"


#include "model/User.h"
#include "net/HTTPRequest.h"
#include "platform/MainThread.h"
#include "platform/SealingKey.h"

UpdatePubkeyOperation* UpdatePubkeyOperation::shareOperation() {
    static UpdatePubkeyOperation* const instance = new UpdatePubkeyOperation;
    return instance;
}

void UpdatePubkeyOperation::publish(std::function<void()> done) {
    PARCELO_CHECK_MAIN_THREAD();
    if (done) waiting_.push_back(std::move(done));
    if (fetchTTLOperation() || getOperation()) return;  // the running attempt calls them back
    if (User::defaultUser()->toid().isEmpty() || !SealingKey::pair() || !startOperation()) {
        // Nothing to send, or nothing could be sent: the attempt is over.
        MainThread::post([this] { ended(); });
    }
}

std::unique_ptr<HTTPRequest> UpdatePubkeyOperation::genRequest() {
    const SealKeyPair* key = SealingKey::pair();
    if (!key) return nullptr;
    ParameterSet members;
    members[QStringLiteral("pubkey")] = QString::fromLatin1(key->publicKeyBase64());
    addMember(members, QStringLiteral("toid"), presentValue(User::defaultUser()->toid()));
    return genServiceRequest(QStringLiteral("Main.updatePubkey"), members);
}

void UpdatePubkeyOperation::operationReturn(const std::optional<QByteArray>& data) {
    const RequestGenerator::Reply reply = RequestGenerator::decodePlainReply(data);
    published_ = reply.code == 0;
    // A service from before sealing refuses the method: it cannot seal for us, and that is all;
    // nothing is shown (the command line's output stays what it was).
    if (!published_) commonErrorCodeHandle(reply.code);
    ended();
}

void UpdatePubkeyOperation::operationFailed(const OptionalError&) {
    published_ = false;
    ended();
}

void UpdatePubkeyOperation::ended() {
    std::vector<std::function<void()>> waiting;
    waiting.swap(waiting_);
    for (auto& done : waiting) done();
}

#include "service/ServiceOperation.h"

#include "lib/core/Check.h"
#include "model/User.h"
#include "net/HTTPRequest.h"
#include "platform/AppConfig.h"
#include "platform/AppInfo.h"
#include "platform/MainThread.h"
#include "service/TTLManager.h"

#include <QRandomGenerator>
#include <QUrl>

namespace {
constexpr double kRequestTimeOutSeconds = 30.0;
}

ServiceOperation::ServiceOperation() = default;

// The requests are destroyed with the slots; destroying a request cancels it without any call.
ServiceOperation::~ServiceOperation() = default;

QString ServiceOperation::newRtick() {
    return QString::number(static_cast<int32_t>(QRandomGenerator::global()->generate()));
}

const ParameterSet& ServiceOperation::commonParams() {
    static ParameterSet* params = nullptr;
    if (!params) {
        params = new ParameterSet;
        (*params)[QStringLiteral("devid")] = User::defaultUser()->getDevID();
        (*params)[QStringLiteral("version")] = AppInfo::shortVersion();
        (*params)[QStringLiteral("_token")] = QStringLiteral("appios");
        (*params)[QStringLiteral("devtype")] = QStringLiteral("0");
    }
    (*params)[QStringLiteral("_t")] = TTLManager::shareManager()->ttl();
    return *params;
}

std::unique_ptr<HTTPRequest> ServiceOperation::signedServiceRequest(const ParameterSet& members) {
    const QString urlText = RequestGenerator::genSignedUrl(AppConfig::serviceEndpoint(), members);
    // The signed query is already escaped; strict parsing keeps every escape as it is.
    QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return nullptr;
    auto request = HTTPRequest::requestWithURL(url);
    if (!request) return nullptr;
    request->setRequestMethod(QStringLiteral("GET"));
    request->setTimeOutSeconds(kRequestTimeOutSeconds);
    return request;
}

std::unique_ptr<HTTPRequest> ServiceOperation::genServiceRequest(const QString& method, const ParameterSet& ownMembers,
                                                                 bool withRtick) {
    ParameterSet members = ownMembers;
    members[QStringLiteral("method")] = method;
    if (withRtick) members[QStringLiteral("rtick")] = newRtick();
    for (const auto& [name, value] : commonParams()) members.insert_or_assign(name, value);
    return signedServiceRequest(members);
}

void ServiceOperation::addMember(ParameterSet& members, const QString& name, const std::optional<QString>& value) {
    if (value) members[name] = *value;
}

std::optional<QString> ServiceOperation::presentValue(const QString& text) {
    if (text.isNull()) return std::nullopt;
    return text;
}

bool ServiceOperation::startFetchTTLFromServer() {
    ParameterSet members;
    members[QStringLiteral("method")] = QStringLiteral("Main.getServerTimestamp");
    members[QStringLiteral("rtick")] = newRtick();
    members[QStringLiteral("_token")] = QStringLiteral("appios");
    fetchTTLOperation_ = signedServiceRequest(members);
    if (!fetchTTLOperation_) {
        scheduleFailureWithoutError();
        return false;
    }
    fetchTTLOperation_->setDelegate(this);
    fetchTTLOperation_->setDidFinishSelector(&ServiceOperation::getTTLDone);
    fetchTTLOperation_->setDidFailSelector(&ServiceOperation::getTTLFailed);
    fetchTTLOperation_->startAsynchronous();
    return true;
}

bool ServiceOperation::startServiceLogicOperation() {
    getOperation_ = genRequest();
    if (getOperation_) {
        getOperation_->setDelegate(this);
        getOperation_->setDidFinishSelector(&ServiceOperation::getRequestDone);
        getOperation_->setDidFailSelector(&ServiceOperation::getRequestFailed);
        getOperation_->startAsynchronous();
    } else {
        scheduleFailureWithoutError();
    }
    return getOperation_ != nullptr;
}

void ServiceOperation::scheduleFailureWithoutError() {
    // Never from inside the start call: the caller must first learn that the start failed.
    MainThread::postTo(this, [this] { operationFailed(std::nullopt); });
}

bool ServiceOperation::startOperation() {
    if (TTLManager::shareManager()->needFresh()) return startFetchTTLFromServer();
    return startServiceLogicOperation();
}

bool ServiceOperation::asynStartOperation() {
    if (fetchTTLOperation_ || getOperation_) return false;
    return startOperation();
}

void ServiceOperation::getRequestDone(HTTPRequest* request) { operationDone(request); }

void ServiceOperation::getRequestFailed(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    if (!request || request != getOperation_.get()) return;  // a request let go of calls nobody
    const quint64 stops = stopCount_;
    operationFailed(request->error());
    if (stops == stopCount_) stopOperation();
}

void ServiceOperation::getTTLDone(HTTPRequest* request) { fetchTTLDone(request); }

void ServiceOperation::getTTLFailed(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    if (!request || request != fetchTTLOperation_.get()) return;
    const quint64 stops = stopCount_;
    operationFailed(request->error());
    if (stops == stopCount_) stopOperation();
}

void ServiceOperation::fetchTTLDone(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request != nullptr, "[operation isKindOfClass:[HTTPRequest class]]");
    PARCELO_CHECK(request == fetchTTLOperation_.get(), "operation == _fetchTTLOperation");
    const quint64 stops = stopCount_;
    if (request->error()) {
        operationFailed(request->error());
        if (stops == stopCount_) stopOperation();
        return;
    }
    const RequestGenerator::Reply reply = RequestGenerator::decodeReply(request->responseData());
    if (!reply.succeeded()) {
        // The time leg reports no error object for a refused answer, and 1001 here means nothing.
        operationFailed(request->error());
        if (stops == stopCount_) stopOperation();
        return;
    }
    const JsonValue data = reply.data();
    QString answer;
    if (!data.isValid()) {
        answer = QStringLiteral("0");
    } else if (data.isNumber()) {
        answer = data.toText();
    } else {
        // A time that is not a number cannot be trusted: the call fails and the time stays stale.
        operationFailed(std::nullopt);
        if (stops == stopCount_) stopOperation();
        return;
    }
    TTLManager::shareManager()->setTTL(answer);
    stopOperation();
    startServiceLogicOperation();
}

void ServiceOperation::operationDone(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request != nullptr, "[operation isKindOfClass:[HTTPRequest class]]");
    PARCELO_CHECK(request == getOperation_.get(), "operation == _getOperation");
    // The slot stays occupied while the subclass and its delegate hear the result, so a restart of
    // this instance from inside a callback answers false.
    const quint64 stops = stopCount_;
    if (request->error()) {
        operationFailed(request->error());
    } else {
        operationReturn(RequestGenerator::openEnvelope(request->responseData()));
    }
    // A callback that stopped the call itself (and perhaps started a new one) has already ended
    // this one; stopping again would silently kill the new call.
    if (stops == stopCount_) stopOperation();
}

bool ServiceOperation::stopOperation() {
    bool wasOccupied = false;
    ++stopCount_;
    // Move the requests out first: clearing the slots before the requests go keeps the instance
    // consistent should anything be called while they are torn down.
    std::unique_ptr<HTTPRequest> ttlRequest = std::move(fetchTTLOperation_);
    std::unique_ptr<HTTPRequest> methodRequest = std::move(getOperation_);
    if (ttlRequest) {
        ttlRequest->clearDelegatesAndCancel();
        wasOccupied = true;
    }
    if (methodRequest) {
        methodRequest->clearDelegatesAndCancel();
        wasOccupied = true;
    }
    return wasOccupied;
}

bool ServiceOperation::isRunning() const { return getOperation_ != nullptr; }

void ServiceOperation::operationReturn(const std::optional<QByteArray>&) {}

void ServiceOperation::operationFailed(const OptionalError&) {}

std::unique_ptr<HTTPRequest> ServiceOperation::genRequest() { return nullptr; }

void ServiceOperation::commonErrorCodeHandle(int code) {
    if (code == kTimeOutOfSyncCode) TTLManager::shareManager()->setNeedFresh();
}

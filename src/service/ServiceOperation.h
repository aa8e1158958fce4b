#pragma once

#include "lib/core/Error.h"
#include "protocol/ParameterSet.h"
#include "protocol/RequestGenerator.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class HTTPRequest;

// Base of every service call. One instance runs at most one call at a time: it makes sure the
// server time is known (fetching it first when stale), asks the subclass for the signed request,
// runs it, deciphers the reply and hands it to the subclass, and then empties its slots.
//
// Two slots, at most one occupied at a time: the server-time request and the method's request.
// Every end of a call passes through stopOperation(). Callbacks and delegate calls happen on the
// main thread; a stopped call never calls back.
//
// Subclasses implement genRequest(), operationReturn() and operationFailed(). The shared
// operations of the account live as long as the process; the photo upload makes one instance per
// message, which is why nothing here assumes a single instance per class.
class ServiceOperation : public QObject {
    Q_OBJECT
public:
    ServiceOperation();
    ~ServiceOperation() override;

    // Builds and starts the server-time request. Answers whether there is a request object.
    bool startFetchTTLFromServer();
    // Finish and fail actions of the method's request and of the server-time request.
    void getRequestDone(HTTPRequest* request);
    void getRequestFailed(HTTPRequest* request);
    void getTTLDone(HTTPRequest* request);
    void getTTLFailed(HTTPRequest* request);
    // Asks genRequest() and starts it. Answers whether the method's slot is occupied.
    bool startServiceLogicOperation();
    // Starts the call without the busy check: the time leg when the time is stale, else the method.
    bool startOperation();
    // The public start: false, and nothing happens, while either slot is occupied.
    virtual bool asynStartOperation();
    // The completion steps of the two legs.
    void fetchTTLDone(HTTPRequest* request);
    void operationDone(HTTPRequest* request);
    // Cancels whatever runs and empties both slots, silently. Answers whether a slot was occupied.
    bool stopOperation();
    // Whether the method's request runs (false during the time leg).
    bool isRunning() const;
    // Nothing retries a failed call here; callers start it again.
    unsigned maxRetryNumber() const { return 0; }

    // Subclass hooks. `data` is the deciphered reply body, or nothing when deciphering failed.
    virtual void operationReturn(const std::optional<QByteArray>& data);
    virtual void operationFailed(const OptionalError& error);
    virtual std::unique_ptr<HTTPRequest> genRequest();

    // Reply codes that concern every call: 1001 marks the server time stale.
    void commonErrorCodeHandle(int code);
    // devid, version, _token, devtype (fixed on first use for the whole process) and a fresh _t.
    static const ParameterSet& commonParams();

    // The request slots, for subclasses and tests.
    HTTPRequest* fetchTTLOperation() const { return fetchTTLOperation_.get(); }
    HTTPRequest* getOperation() const { return getOperation_.get(); }

    // Reply code 1001: the client's clock estimate is off; the next call fetches the time first.
    static constexpr int kTimeOutOfSyncCode = 1001;
    // Every request but the upload commit carries this nonce.
    static QString newRtick();

protected:
    // A request of `method` ("Main.xxx") with `rtick` (unless `withRtick` is false), the given own
    // members and the common parameters, signed for the service endpoint: GET, 30-second
    // time-out, nothing else changed. Nothing when no request can be made of the configured host.
    static std::unique_ptr<HTTPRequest> genServiceRequest(const QString& method, const ParameterSet& ownMembers,
                                                          bool withRtick = true);
    // A signed GET of the service endpoint for exactly these members; nothing when the configured
    // host does not make a valid address.
    static std::unique_ptr<HTTPRequest> signedServiceRequest(const ParameterSet& members);
    // Puts a member in when it has a value: an absent value is not sent (an empty text is).
    static void addMember(ParameterSet& members, const QString& name, const std::optional<QString>& value);
    // A record attribute as a member value: a null text is absent.
    static std::optional<QString> presentValue(const QString& text);

private:
    // Reports a failure without error object on the next turn of the main loop.
    void scheduleFailureWithoutError();

    std::unique_ptr<HTTPRequest> fetchTTLOperation_;
    std::unique_ptr<HTTPRequest> getOperation_;
    // Counts stops: a finish step that sees it change while its callbacks ran knows somebody
    // stopped (and perhaps restarted) the instance meanwhile and leaves the new call alone.
    quint64 stopCount_ = 0;
};

#pragma once

class HTTPRequest;

// The calls a request makes on its delegate when no other selector was set. A delegate is a
// QObject (held by the request in a QPointer) that also derives from this class; both methods
// run on the main thread with the request as argument, and exactly one of them is called per
// started request unless clearDelegatesAndCancel() came first.
class HTTPRequestDelegate {
public:
    virtual ~HTTPRequestDelegate() = default;
    virtual void requestFinished(HTTPRequest* request) = 0;
    virtual void requestFailed(HTTPRequest* request) = 0;
};

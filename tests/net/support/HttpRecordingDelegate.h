#pragma once

#include "net/HTTPRequest.h"
#include "net/HTTPRequestDelegate.h"

#include <QObject>

#include <functional>

// A delegate that counts the calls it gets and keeps what the request carried at that moment.
class HttpRecordingDelegate : public QObject, public HTTPRequestDelegate {
public:
    void requestFinished(HTTPRequest* request) override {
        ++finished;
        record(request);
    }
    void requestFailed(HTTPRequest* request) override {
        ++failed;
        record(request);
    }
    int calls() const { return finished + failed; }

    int finished = 0;
    int failed = 0;
    int status = 0;
    QByteArray data;
    OptionalError error;
    bool onMainThread = true;
    std::function<void(HTTPRequest*)> onCall;

private:
    void record(HTTPRequest* request);
};

#pragma once

#include "TestSupport.h"
#include "support/HttpRecordingDelegate.h"

#include "net/HTTPRequest.h"

#include <chrono>
#include <memory>

// One request with a recording delegate; startAndWait() runs the main loop until it called back.
struct HttpCall {
    std::unique_ptr<HTTPRequest> request;
    HttpRecordingDelegate delegate;

    explicit HttpCall(std::unique_ptr<HTTPRequest> r) : request(std::move(r)) { request->setDelegate(&delegate); }
    explicit HttpCall(const QUrl& url) : HttpCall(HTTPRequest::requestWithURL(url)) {}

    bool startAndWait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        request->startAsynchronous();
        return TestSupport::waitUntil([this] { return delegate.calls() > 0; }, timeout);
    }
    int errorCode() const { return delegate.error ? delegate.error->code : 0; }
};

/*
 * Keeps the request's status, data and error from each callback, then runs the optional onCall
 * hook.
 */
#include "support/HttpRecordingDelegate.h"

#include "platform/MainThread.h"

void HttpRecordingDelegate::record(HTTPRequest* request) {
    // Once any call arrives off the main thread, this stays false.
    onMainThread = onMainThread && MainThread::isMainThread();
    status = request->responseStatusCode();
    data = request->responseData();
    error = request->error();
    if (onCall) onCall(request);
}

#pragma once

#include "ServiceContext.h"

#include "HttpRouter.h"

// The push channel: POST /push/register hands out a device token; GET /push/listen?token=… is a
// Server-Sent Events stream with one "data:" event per payload for the express number the token
// is bound to (Main.updatePushtoken binds it) and a comment line when it has been quiet for the
// keep-alive interval. On connect the newest waiting message is announced once more, as a phone
// push service keeps the last notification for a device that was away. A stream holds no thread:
// the transport writes what the hub hands it.
class PushChannel {
public:
    explicit PushChannel(ServiceContext& context) : ctx_(context) {}
    void install(HttpRouter& router);

private:
    ServiceContext& ctx_;
};

/*
 * Installs the two push routes. Registration draws a random token and records it in the store.
 * Listening checks that token and answers with an event stream whose first chunk is a connect
 * comment, plus a push event for the newest pending message when the token's device has one. On
 * open, the stream subscribes its sink to the hub and holds a stream slot.
 */
#include "PushChannel.h"

#include <QRandomGenerator>

#include <memory>

namespace {
void sendJson(HttpResponse& res, const std::string& json, int status) {
    res.status = status;
    res.setContent(json, "application/json; charset=utf-8");
}
}  // namespace

void PushChannel::install(HttpRouter& router) {
    router.post("/push/register", HttpRouter::Body::InMemory, 4096, [this](const HttpRequest& req, HttpResponse& res) {
        // Rate-limited per client address, under a "push:" key shared with the upload limiter.
        if (!ctx_.uploadLimiter.allow("push:" + req.remoteAddr, ctx_.now()))
            return sendJson(res, R"({"errno":-1,"errmsg":"请求太频繁，请稍后再试"})", 429);
        static const char hex[] = "0123456789abcdef";
        std::string token;
        for (int draw = 0;; ++draw) {
            // A token the store refuses is redrawn; after eight refusals the request fails with
            // 500.
            if (draw == 8) return sendJson(res, R"({"errno":-1,"errmsg":"服务器错误，请稍后再试!"})", 500);
            token.clear();
            for (int i = 0; i < 32; ++i) {
                const unsigned v = QRandomGenerator::system()->bounded(256u);
                // Each random byte becomes two hex digits (0xA7 gives "a7"), so 32 bytes make the
                // 64-character token checked on listen.
                token.push_back(hex[v >> 4]);
                token.push_back(hex[v & 15]);
            }
            if (ctx_.store.createPushToken(token, ctx_.now())) break;
        }
        JsonWriter json;
        json.beginObject().member("errno", int64_t(0)).member("token", token).endObject();
        sendJson(res, json.text(), 200);
    });

    router.get("/push/listen", [this](const HttpRequest& req, HttpResponse& res) {
        const std::string token = req.param("token");
        if (token.size() != 64 || !ctx_.store.pushTokenExists(token))
            return sendJson(res, R"({"errno":16,"errmsg":"非法PUSH-TOKEN"})", 404);
        if (!ctx_.hub.hasRoom(token)) return sendJson(res, R"({"errno":-1,"errmsg":"服务器繁忙，请稍后再试"})", 503);

        auto stream = std::make_shared<EventStream>();
        stream->first = ": connected\n\n";
        if (const auto device = ctx_.store.deviceByPushToken(token)) {
            if (const auto latest = ctx_.store.latestPending(device->toid))
                stream->first += ctx_.pushEvent(*latest, ctx_.store.pendingCount(device->toid));
        }
        stream->keepAliveSeconds = ctx_.options().keepAliveSeconds;
        // Returns a function that unsubscribes and releases the hold, or an empty one after
        // closing a sink the hub would not take.
        stream->opened = [this, token](std::shared_ptr<EventSink> sink) -> std::function<void()> {
            if (!ctx_.hub.subscribe(token, sink)) {
                sink->close();
                return {};
            }
            const int64_t held = ctx_.holdStream(token, sink);
            return [this, token, sink, held] {
                ctx_.hub.unsubscribe(token, sink);
                ctx_.releaseStream(held);
            };
        };
        res.setHeader("Content-Type", "text/event-stream");
        res.setHeader("Cache-Control", "no-store");
        res.setHeader("X-Accel-Buffering", "no");
        res.stream = std::move(stream);
    });
}

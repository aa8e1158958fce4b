#include "PushChannel.h"

#include <QRandomGenerator>

#include <chrono>
#include <memory>

namespace {
void sendJson(httplib::Response& res, const std::string& json, int status) {
    res.status = status;
    res.set_content(json, "application/json; charset=utf-8");
}

std::string sseEvent(const std::string& payload, int64_t id) {
    return "id: " + std::to_string(id) + "\ndata: " + payload + "\n\n";
}

int64_t msgidOf(const std::string& payload) {
    // The payload ends with {"msgid":N}}; read N back for the event id.
    const size_t at = payload.rfind("\"msgid\":");
    return at == std::string::npos ? 0 : std::atoll(payload.c_str() + at + 8);
}
}  // namespace

void PushChannel::install(httplib::Server& server) {
    server.Post("/push/register", [this](const httplib::Request& req, httplib::Response& res) {
        if (!ctx_.uploadLimiter.allow("push:" + req.remote_addr, ctx_.now()))
            return sendJson(res, R"({"errno":-1,"errmsg":"请求太频繁，请稍后再试"})", 429);
        static const char hex[] = "0123456789abcdef";
        std::string token;
        for (int draw = 0;; ++draw) {
            if (draw == 8) return sendJson(res, R"({"errno":-1,"errmsg":"服务器错误，请稍后再试!"})", 500);
            token.clear();
            for (int i = 0; i < 32; ++i) {
                const unsigned v = QRandomGenerator::system()->bounded(256u);
                token.push_back(hex[v >> 4]);
                token.push_back(hex[v & 15]);
            }
            if (ctx_.store.createPushToken(token, ctx_.now())) break;
        }
        JsonWriter json;
        json.beginObject().member("errno", int64_t(0)).member("token", token).endObject();
        sendJson(res, json.text(), 200);
    });

    server.Get("/push/listen", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string token = req.get_param_value("token");
        if (token.size() != 64 || !ctx_.store.pushTokenExists(token))
            return sendJson(res, R"({"errno":16,"errmsg":"非法PUSH-TOKEN"})", 404);
        auto listener = ctx_.hub.subscribe(token);
        if (!listener) return sendJson(res, R"({"errno":-1,"errmsg":"服务器繁忙，请稍后再试"})", 503);

        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        auto started = std::make_shared<bool>(false);
        const auto keepAlive = std::chrono::seconds(ctx_.options().keepAliveSeconds);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, token, listener, started, keepAlive](size_t, httplib::DataSink& sink) {
                if (!*started) {
                    *started = true;
                    std::string hello = ": connected\n\n";
                    if (const auto device = ctx_.store.deviceByPushToken(token)) {
                        if (const auto latest = ctx_.store.latestPending(device->toid))
                            hello += sseEvent(ctx_.pushPayload(*latest, ctx_.store.pendingCount(device->toid)), latest->id);
                    }
                    return sink.write(hello.data(), hello.size());
                }
                const std::string payload = listener->next(keepAlive);
                if (listener->closed()) return false;
                const std::string chunk = payload.empty() ? std::string(": keep-alive\n\n") : sseEvent(payload, msgidOf(payload));
                return sink.write(chunk.data(), chunk.size());
            },
            [this, token, listener](bool) { ctx_.hub.unsubscribe(token, listener); });
    });
}

// The push channel as a plain HTTP client sees it: the event stream's format, keep-alive
// comments, unknown tokens and the cap on open streams.
#include "support/ServiceHarness.h"

#include "TestSupport.h"
#include "lib/json/JsonReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Gets a fresh push token from the "token" member of the JSON answer. It gives an empty string
// when the request fails.
std::string registerToken(ServiceHarness& h) {
    auto res = h.client()->Post("/push/register", "", "application/json");
    if (!res) return {};
    JsonReader reader;
    return std::string(reader.objectWithData(std::string_view(res->body))["token"].stringView());
}

// Reads one event stream on a thread of its own until told to stop.
class StreamReader {
public:
    // Each reader has its own httplib client on its own thread, so a long-lived stream never
    // blocks the harness client. The first callback records the status line's code and the content
    // type, and the second appends each chunk under the mutex.
    StreamReader(ServiceHarness& h, const std::string& token) {
        thread_ = std::thread([this, port = h.port(), token] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(60);
            auto res = client.Get(
                "/push/listen?token=" + token,
                [this](const httplib::Response& r) {
                    status_ = r.status;
                    contentType_ = r.get_header_value("Content-Type");
                    return true;
                },
                [this](const char* data, size_t n) {
                    std::lock_guard lock(mutex_);
                    text_.append(data, n);
                    // Returning false aborts the download, but this is only checked when a chunk
                    // arrives.
                    return !stop_;
                });
            // Set whenever Get returns, whether the server ended the stream or the reader aborted
            // it.
            finished_ = true;
        });
    }
    // join waits until the next chunk, the end of the stream or the 60-second read timeout lets
    // the thread see stop_.
    ~StreamReader() {
        stop_ = true;
        thread_.join();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    bool contains(const std::string& s) { return text().find(s) != std::string::npos; }
    std::atomic<int> status_{0};
    std::string contentType_;
    std::atomic<bool> finished_{false};

private:
    std::thread thread_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> stop_{false};
};

TEST(PushChannelTest, EventsCarryIdAndPayloadAndQuietStreamsGetKeepAlives) {
    ServiceOptions o;
    // A one-second keep-alive period lets a quiet stream show a keep-alive comment well inside the
    // 30-second wait.
    o.keepAliveSeconds = 1;
    ServiceHarness h(o);
    const std::string toid = h.registerDevice(testDevid(1));
    const std::string token = registerToken(h);
    ParameterSet p = h.common(testDevid(1), QStringLiteral("Main.updatePushtoken"));
    p[QStringLiteral("toid")] = QString::fromStdString(toid);
    p[QStringLiteral("token")] = QString::fromStdString(token);
    // Binds the push token to the registered device, so a message sent to toid is delivered on
    // this token's stream.
    ASSERT_EQ(h.call(p).code, 0);

    StreamReader stream(h, token);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stream.contains(": connected\n\n"); }, 30s));
    EXPECT_EQ(stream.status_, 200);
    EXPECT_EQ(stream.contentType_, "text/event-stream");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stream.contains(": keep-alive\n\n"); }, 30s));

    auto res = h.client()->Post("/api/send", R"({"to":")" + toid + R"(","content":"tab\there"})", "application/json");
    ASSERT_TRUE(res);
    JsonReader reader;
    const int64_t msgid = reader.objectWithData(std::string_view(res->body))["msgid"].toInt64();
    // The event's id line and its params both carry the msgid, and the tab in the content comes
    // out JSON-escaped as \t inside the alert.
    const std::string expected = "id: " + std::to_string(msgid) +
                                 "\ndata: {\"aps\":{\"alert\":\"新消息：tab\\there\",\"badge\":1,\"sound\":\"default\"},"
                                 "\"params\":{\"msgid\":" + std::to_string(msgid) + "}}\n\n";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stream.contains(expected); }, 30s)) << stream.text();
}

TEST(PushChannelTest, UnknownTokensAndTooManyStreamsAreRefused) {
    ServiceOptions o;
    // With only one open stream allowed, a second listen on the same token must be refused.
    o.maxListeners = 1;
    ServiceHarness h(o);
    // The token has the length of a real one but was never registered, so it gets 404 with the
    // service's errno in the body.
    auto res = h.getRaw("/push/listen?token=" + std::string(64, 'a'));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    JsonReader reader;
    EXPECT_EQ(reader.objectWithData(std::string_view(res->body))["errno"].toInt32(), 16);
    // A listen request without any token is refused the same way.
    res = h.getRaw("/push/listen");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);

    const std::string token = registerToken(h);
    ASSERT_EQ(token.size(), 64u);
    StreamReader first(h, token);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return first.contains(": connected"); }, 30s));
    // The first reader still holds the only slot, so this request gets 503.
    res = h.getRaw("/push/listen?token=" + token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    // Stopping the service ends the open stream instead of hanging on it.
    h.stop();
    // finished_ becomes true once the service ends the stream, so the destructor's join will not
    // hang.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return first.finished_.load(); }, 30s));
}

}  // namespace

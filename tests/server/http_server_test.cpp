// The transport writes the framing of every answer itself: what a handler puts in its headers can
// neither break a field open nor change where the answer ends on a kept-alive connection.
#include "support/RawHttp.h"

#include "HttpRouter.h"
#include "HttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Exchange {
    std::string head;
    std::string body;
};

// Splits what a connection received into answers, each body as long as its Content-Length says.
std::vector<Exchange> answersIn(std::string text, const std::vector<bool>& headOnly) {
    std::vector<Exchange> out;
    for (const bool noBody : headOnly) {
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) break;
        Exchange e;
        e.head = text.substr(0, end);
        const size_t cl = e.head.find("\r\nContent-Length: ");
        const size_t length = cl == std::string::npos ? 0 : std::stoul(e.head.substr(cl + 18));
        const size_t bodyLength = noBody ? 0 : length;
        e.body = text.substr(end + 4, bodyLength);
        text.erase(0, end + 4 + bodyLength);
        out.push_back(e);
    }
    if (!text.empty()) out.push_back({"(left over)", text});
    return out;
}

TEST(HttpServerTest, HandlerHeadersCannotInjectFieldsOrReframeTheAnswer) {
    HttpRouter router;
    router.get("/hostile", [](const HttpRequest&, HttpResponse& res) {
        res.setHeader("X-Note", "one\r\nX-Injected: yes\r\n\r\nsmuggled");
        res.setHeader("Content-Length", "999");
        res.setHeader("Connection", "keep-alive");
        res.setContent("hello", "text/plain");
    });
    HttpServer server(router, HttpServer::Limits{});
    std::string error;
    ASSERT_TRUE(server.listen("127.0.0.1", 0, &error)) << error;
    server.start();

    const int fd = rawConnect("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawSend(fd,
                        "GET /hostile HTTP/1.1\r\nHost: x\r\n\r\n"
                        "HEAD /hostile HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /hostile HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string received = rawReadToEnd(fd);
    ::close(fd);

    const auto answers = answersIn(received, {false, true, false});
    ASSERT_EQ(answers.size(), 3u) << received;
    for (const auto& a : answers) {
        SCOPED_TRACE(a.head);
        EXPECT_EQ(a.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        EXPECT_EQ(a.head.find("\r\nX-Injected"), std::string::npos);
        EXPECT_NE(a.head.find("\r\nX-Note: one  X-Injected: yes    smuggled"), std::string::npos);
        EXPECT_NE(a.head.find("\r\nContent-Length: 5"), std::string::npos);
        EXPECT_EQ(a.head.find("999"), std::string::npos);
    }
    EXPECT_EQ(answers[0].body, "hello");
    EXPECT_EQ(answers[1].body, "");
    EXPECT_EQ(answers[2].body, "hello");
    EXPECT_EQ(answers[0].head.find("Connection:"), std::string::npos);
    EXPECT_NE(answers[2].head.find("\r\nConnection: close"), std::string::npos);
    server.stop();
}

// Many quiet streams on one server: every one is greeted and then hears keep-alive comments, a
// stream whose reader went away is let go once a write to it fails, and the streams closed by
// their owner end with the last chunk.
TEST(HttpServerTest, QuietStreamsHearKeepAlivesAndGoneReadersAreLetGo) {
    constexpr int kStreams = 240;
    std::atomic<int> open{0};
    std::mutex mutex;
    std::vector<std::shared_ptr<EventSink>> sinks;
    HttpRouter router;
    router.get("/quiet", [&](const HttpRequest&, HttpResponse& res) {
        res.setHeader("Content-Type", "text/event-stream");
        res.stream = std::make_shared<EventStream>();
        res.stream->first = "data: hi\n\n";
        res.stream->keepAliveSeconds = 1;
        res.stream->opened = [&](std::shared_ptr<EventSink> sink) -> std::function<void()> {
            ++open;
            std::lock_guard lock(mutex);
            sinks.push_back(sink);
            return [&open] { --open; };
        };
    });
    HttpServer::Limits limits;
    limits.maxConnectionsPerAddress = 0;
    HttpServer server(router, limits);
    std::string error;
    ASSERT_TRUE(server.listen("127.0.0.1", 0, &error)) << error;
    server.start();

    std::vector<int> fds;
    std::vector<std::string> received(kStreams);
    for (int i = 0; i < kStreams; ++i) {
        const int fd = rawConnect("127.0.0.1", server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(rawSend(fd, "GET /quiet HTTP/1.1\r\nHost: x\r\n\r\n"));
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        fds.push_back(fd);
    }
    const auto readAll = [&] {
        char buffer[4096];
        for (int i = 0; i < kStreams; ++i) {
            if (fds[i] < 0) continue;
            ssize_t n;
            while ((n = ::recv(fds[i], buffer, sizeof buffer, 0)) > 0) received[i].append(buffer, size_t(n));
        }
    };
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // Two comments each: the wheel has come round to every stream at least twice.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            readAll();
            for (const auto& text : received)
                if (count(text, ": keep-alive\n\n") < 2) return false;
            return true;
        },
        std::chrono::seconds(30)));
    for (const auto& text : received) {
        EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << text;
        EXPECT_NE(text.find("\r\nTransfer-Encoding: chunked\r\n\r\na\r\ndata: hi\n\n\r\n"), std::string::npos) << text;
    }
    EXPECT_EQ(open, kStreams);

    // Half the readers go away without a word: their streams leave once a keep-alive fails.
    for (int i = 0; i < kStreams; i += 2) {
        ::close(fds[i]);
        fds[i] = -1;
    }
    EXPECT_TRUE(TestSupport::waitUntil([&] { return open == kStreams / 2; }, std::chrono::seconds(30))) << open;

    // The owner closes them all: the readers still there get the last chunk and the end.
    {
        std::lock_guard lock(mutex);
        for (const auto& sink : sinks) sink->close();
    }
    EXPECT_TRUE(TestSupport::waitUntil([&] { return open == 0; }, std::chrono::seconds(30))) << open;
    for (int i = 1; i < kStreams; i += 2) {
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) & ~O_NONBLOCK);
        received[i] += rawReadToEnd(fds[i]);
        ::close(fds[i]);
        const std::string& text = received[i];
        EXPECT_GE(text.size(), 5u);
        EXPECT_EQ(text.substr(text.size() - 5), "0\r\n\r\n") << text;
    }
    {
        std::lock_guard lock(mutex);
        sinks.clear();
    }
    server.stop();
}

}  // namespace

// The transport writes the framing of every answer itself: what a handler puts in its headers can
// neither break a field open nor change where the answer ends on a kept-alive connection.
#include "support/RawHttp.h"

#include "HttpRouter.h"
#include "HttpServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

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

}  // namespace

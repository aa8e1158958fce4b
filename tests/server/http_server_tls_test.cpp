// The transport over TLS: the same routes answer plain requests, bodies and push streams through
// the TLS stream; a client trusting another CA, or speaking in the clear, gets nothing; a client
// that opens a connection and never starts the handshake is cut at the head's deadline; a
// certificate or key that cannot serve stops the start with the reason. The certificates come from
// a test CA made with the openssl command.
#include "support/RawHttp.h"

#include "HttpRouter.h"
#include "HttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// Wraps the path in single quotes so that a temporary folder whose name holds spaces stays one
// word to the shell.
std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

class HttpServerTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new std::string(TestSupport::makeTempDir(QStringLiteral("parcelo-tls-server")).toStdString());
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        const std::string script =
            "cd " + shellQuoted(*dir) + " && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=ca" +
            " && openssl req -x509" + ec + " -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=other" +
            " && openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1" +
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > server.ext" +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
            " -extfile server.ext) >/dev/null 2>&1";
        // The opening parenthesis is added here to match the one closing the script, so the whole
        // chain runs in a subshell and all of openssl's output is discarded.
        made = std::system(("(" + script).c_str()) == 0;
    }
    static std::string file(const std::string& name) { return *dir + "/" + name; }

    // Each test gets a fresh router and server. The server is given TLS before it listens and
    // starts, so every route is reached only through the TLS stream.
    void SetUp() override {
        ASSERT_TRUE(made) << "openssl could not make the test certificates";
        router.get("/hello", [](const HttpRequest& req, HttpResponse& res) { res.setContent("hello " + req.remoteAddr, "text/plain"); });
        router.post("/echo", HttpRouter::Body::InMemory, 1 << 20,
                    [](const HttpRequest& req, HttpResponse& res) { res.setContent(req.body, "application/octet-stream"); });
        router.get("/stream", [](const HttpRequest&, HttpResponse& res) {
            res.setHeader("Content-Type", "text/event-stream");
            res.stream = std::make_shared<EventStream>();
            res.stream->first = "data: first\n\n";
            // Pushes one event and closes the sink straight away, so the stream ends and the
            // client's Get returns the whole body "data: first\n\ndata: pushed\n\n". The empty
            // function means there is no cleanup to run when the stream leaves.
            res.stream->opened = [](std::shared_ptr<EventSink> sink) {
                sink->send("data: pushed\n\n");
                sink->close();
                return std::function<void()>();
            };
        });
        HttpServer::Limits limits;
        // One second keeps the silent-connection test short; that test only asks that the cut
        // comes well before 20 s.
        limits.headDeadlineSeconds = 1;
        server = std::make_unique<HttpServer>(router, limits);
        std::string error;
        ASSERT_TRUE(server->useTls(file("server.pem"), file("server.key"), &error)) << error;
        ASSERT_TRUE(server->listen("127.0.0.1", 0, &error)) << error;
        server->start();
    }
    void TearDown() override {
        // The server can be null when an ASSERT in SetUp returned early, such as when the
        // certificates were never made.
        if (server) server->stop();
    }

    // The client trusts only the named CA file and verifies the server certificate, so the same
    // server can be reached with the right CA or refused with the other one.
    std::unique_ptr<httplib::SSLClient> client(const std::string& ca) {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", server->port());
        c->set_ca_cert_path(file(ca).c_str());
        c->enable_server_certificate_verification(true);
        c->set_connection_timeout(10);
        c->set_read_timeout(10);
        return c;
    }

    static inline std::string* dir = nullptr;
    static inline bool made = false;
    HttpRouter router;
    std::unique_ptr<HttpServer> server;
};

TEST_F(HttpServerTls, RequestsBodiesAndStreamsGoThroughTheTlsStream) {
    EXPECT_TRUE(server->usesTls());
    auto c = client("ca.pem");
    // Keep-alive makes the POST and the stream request ride the connection that answered /hello.
    c->set_keep_alive(true);
    const auto hello = c->Get("/hello");
    ASSERT_TRUE(hello) << httplib::to_string(hello.error());
    EXPECT_EQ(hello->status, 200);
    EXPECT_EQ(hello->body, "hello 127.0.0.1");

    std::string body(300000, '\0');
    // Since 31 is odd, i * 31 + 7 cycles through all 256 byte values (i = 0 gives 7, i = 1 gives
    // 38), zero included, so any damage to binary data through TLS shows.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + 7);
    const auto echoed = c->Post("/echo", body, "application/octet-stream");  // on the kept connection
    ASSERT_TRUE(echoed) << httplib::to_string(echoed.error());
    EXPECT_EQ(echoed->status, 200);
    EXPECT_EQ(echoed->body, body);

    const auto stream = c->Get("/stream");
    ASSERT_TRUE(stream) << httplib::to_string(stream.error());
    EXPECT_EQ(stream->body, "data: first\n\ndata: pushed\n\n");
}

TEST_F(HttpServerTls, AnotherCaOrPlainHttpGetsNoAnswer) {
    // other-ca.pem did not sign server.pem, so the handshake fails on the client's verification
    // and no request is sent.
    auto stranger = client("other-ca.pem");
    const auto refused = stranger->Get("/hello");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);

    // A plain HTTP request to the TLS port cannot be read as a handshake, so the client gets no
    // HTTP answer.
    httplib::Client plain("127.0.0.1", server->port());
    plain.set_read_timeout(10);
    const auto clear = plain.Get("/hello");
    EXPECT_FALSE(clear) << clear->status;
}

TEST_F(HttpServerTls, AConnectionThatNeverShakesHandsIsCutAtTheHeadDeadline) {
    // The socket connects but never sends a ClientHello; the server must close it at the
    // one-second head deadline, and the read then returns empty.
    const int fd = rawConnect("127.0.0.1", server->port());
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    const std::string received = rawReadToEnd(fd);  // 30 s without a byte would end it too
    ::close(fd);
    EXPECT_EQ(received, "");
    // Twenty seconds sits between the one-second deadline and the 30-second read fallback, so
    // passing shows it was the server that ended the connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(HttpServerTls, ACertificateOrKeyThatCannotServeStopsTheStart) {
    HttpRouter other;
    // The three cases are a certificate file that does not exist, a key path that is a text file
    // rather than a key, and a real key that belongs to the other CA and so does not match
    // server.pem. Each error must name the file at fault.
    const struct {
        std::string cert, key, named;
    } cases[] = {
        {file("missing.pem"), file("server.key"), "cannot use the certificate " + file("missing.pem")},
        {file("server.pem"), file("server.ext"), "cannot use the private key " + file("server.ext")},
        {file("server.pem"), file("other-ca.key"), "cannot use the private key " + file("other-ca.key")},
    };
    for (const auto& c : cases) {
        HttpServer refused(other, HttpServer::Limits{});
        std::string error;
        EXPECT_FALSE(refused.useTls(c.cert, c.key, &error)) << c.named;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        // A refused useTls leaves the server without TLS.
        EXPECT_FALSE(refused.usesTls());
    }
}

}  // namespace

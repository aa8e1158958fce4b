/*
 * Exercises HTTPRequest end to end against local servers: HttpTestServer for ordinary handlers and
 * recorded requests, HttpRawServer for hand-written replies, stalls and dropped connections, and
 * an httplib TLS server for certificate checks. Most tests wrap a request in HttpCall, start it
 * and wait, then compare what the recording delegate heard (finish or failure, error code, body,
 * thread) with what the server received. Tests about late or missing callbacks run a separate
 * marker request afterwards and read the counts once it completes, since delegate calls arrive on
 * the main thread. Some tests change process-wide state, such as the application name or the
 * shared activity counter.
 */
#include "support/HttpRawServer.h"
#include "support/HttpCall.h"
#include "support/HttpRecordingDelegate.h"
#include "support/HttpTestServer.h"
#include "TestSupport.h"

#include "net/FormDataRequest.h"
#include "net/HTTPRequest.h"
#include "net/HTTPRequestActivity.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Compresses text into a gzip stream; window bits of 16 + MAX_WBITS ask zlib for the gzip wrapper.
// The buffer is deflateBound plus 64 spare bytes, so one Z_FINISH call completes, and it is then
// cut to total_out. The same input gives the same bytes, which the raw-download check relies on.
std::string gzipped(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Finds a loopback port with no listener. The zeroed port makes the system choose a free one,
// getsockname reads which one was chosen, and the socket is closed without ever listening, so
// connections to that port are refused.
int refusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);  // nothing listens there now
    return ntohs(address.sin_port);
}

}  // namespace

// One request must produce exactly one finish on the main thread, with body, status and headers.
// The server must see the default User-Agent and gzip accepted.
TEST(HTTPRequest, GetDeliversBodyStatusAndHeadersOnceOnMainThread) {
    HttpTestServer server;
    server.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Answer", "42");
        response.set_content("hello world", "text/plain");
    });
    server.start();

    HttpCall run(server.url("/hello"));
    ASSERT_TRUE(run.startAndWait());
    // A predicate that never holds turns this into a plain 100 ms pause.
    TestSupport::waitUntil([] { return false; }, 100ms);  // a second call would arrive here
    EXPECT_EQ(run.delegate.finished, 1);
    EXPECT_EQ(run.delegate.failed, 0);
    EXPECT_TRUE(run.delegate.onMainThread);
    EXPECT_EQ(run.delegate.status, 200);
    EXPECT_EQ(run.delegate.data, QByteArray("hello world"));
    EXPECT_FALSE(run.request->error().has_value());
    // The header is looked up as x-answer although it was sent as X-Answer, so the lookup ignores
    // case.
    EXPECT_EQ(run.request->responseHeader("x-answer"), QString("42"));
    EXPECT_TRUE(run.request->complete());

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), HTTPRequest::defaultUserAgentString().toStdString());
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
}

// Checks the settings of a fresh request: GET, a 10-second time-out, compression, persistent
// connections, cookies and certificate checks on, no resume and no retries.
TEST(HTTPRequest, DefaultsAndClassWideUserAgent) {
    HTTPRequest request(QUrl("http://127.0.0.1/"));
    EXPECT_EQ(request.requestMethod(), QString("GET"));
    EXPECT_DOUBLE_EQ(request.timeOutSeconds(), 10.0);
    EXPECT_TRUE(request.allowCompressedResponse());
    EXPECT_TRUE(request.shouldAttemptPersistentConnection());
    EXPECT_TRUE(request.useCookiePersistence());
    EXPECT_TRUE(request.validatesSecureCertificate());
    EXPECT_FALSE(request.allowResumeForFileDownloads());
    EXPECT_EQ(request.numberOfTimesToRetryOnTimeout(), 0);
    EXPECT_EQ(request.responseStatusCode(), 0);
    EXPECT_FALSE(request.error().has_value());
    EXPECT_EQ(HTTPRequest::errorDomain(), QString("HTTPRequestErrorDomain"));

    QString agent = HTTPRequest::defaultUserAgentString();
    EXPECT_TRUE(agent.startsWith(QCoreApplication::applicationName() + " ")) << agent.toStdString();
    EXPECT_TRUE(agent.contains(" (") && agent.endsWith(")")) << agent.toStdString();
    // The new application name stays set for the rest of the process; the agent string kept from
    // before is unaffected.
    QCoreApplication::setApplicationName("renamed-later");
    EXPECT_EQ(HTTPRequest::defaultUserAgentString(), agent);  // built once and kept
}

// A caller's header keeps the slot of its first addition even when replaced under a different
// case. A caller-set User-Agent replaces the default instead of adding a second one, and
// Accept-Encoding comes after the caller's headers.
TEST(HTTPRequest, CallerHeadersComeFirstAndOwnUserAgentIsKept) {
    HttpRawServer server([&](int fd, int) {
        server.readRequest(fd);
        HttpRawServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    HttpCall run(server.url("/"));
    run.request->addRequestHeader("X-First", "1");
    run.request->addRequestHeader("User-Agent", "Mine/1.0");
    run.request->addRequestHeader("x-first", "2");  // replaces, keeps its place
    ASSERT_TRUE(run.startAndWait());
    ASSERT_EQ(server.requests().size(), 1u);
    QByteArray head = server.requests()[0];
    EXPECT_EQ(rawHeader(head, "X-First"), QByteArray("2"));
    EXPECT_EQ(head.count("User-Agent:"), 1);
    EXPECT_EQ(rawHeader(head, "User-Agent"), QByteArray("Mine/1.0"));
    EXPECT_LT(head.indexOf("X-First"), head.indexOf("User-Agent"));
    EXPECT_LT(head.indexOf("User-Agent"), head.indexOf("Accept-Encoding: gzip"));
}

// Any HTTP status, even 404 or 503, ends in a finish rather than a failure, with the body
// delivered.
TEST(HTTPRequest, AnyStatusCompletesAsSuccess) {
    HttpTestServer server;
    server.server().Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.matches[1]);
        response.set_content("<html><body>status page</body></html>", "text/html");
    });
    server.start();
    for (int status : {200, 404, 500, 503}) {
        SCOPED_TRACE(status);
        HttpCall run(server.url(QString("/status/%1").arg(status)));
        ASSERT_TRUE(run.startAndWait());
        EXPECT_EQ(run.delegate.finished, 1);
        EXPECT_EQ(run.delegate.failed, 0);
        EXPECT_EQ(run.delegate.status, status);
        EXPECT_EQ(run.delegate.data, QByteArray("<html><body>status page</body></html>"));
    }
}

// The text is 200000 bytes of 'x' with a letter at every 7th index ('a', 'h', 'o', ... by index
// mod 26). It compresses well, and a short inflated output would be obvious.
TEST(HTTPRequest, GzipBodies) {
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    HttpTestServer server;
    server.server().Get("/gzip", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(gzipped(big), "application/octet-stream");
    });
    server.server().Get("/corrupt", [&](const httplib::Request&, httplib::Response& response) {
        std::string data = gzipped(big);
        // Flips bits in bytes 20 to 59 of the compressed stream, past the 10-byte gzip header.
        for (size_t i = 20; i < 60; ++i) data[i] = static_cast<char>(data[i] ^ 0x5a);
        response.set_header("Content-Encoding", "gzip");
        response.set_content(data, "application/octet-stream");
    });
    server.server().Get("/truncated", [&](const httplib::Request&, httplib::Response& response) {
        std::string data = gzipped(big);
        // Keeps only the first half, so both the rest of the stream and its trailer are missing.
        data.resize(data.size() / 2);
        response.set_header("Content-Encoding", "gzip");
        response.set_content(data, "application/octet-stream");
    });
    server.start();

    struct Case {
        const char* path;
        // Largest inflated size allowed: 199999 fails because the body inflates to 200000 bytes,
        // while 200000 passes.
        qint64 bound;
        int code;  // 0: success with the inflated body
    } cases[] = {
        {"/gzip", HTTPRequest::DefaultMaxInflatedResponseSize, 0},
        {"/gzip", static_cast<qint64>(big.size()), 0},  // exactly at the bound is fine
        {"/gzip", static_cast<qint64>(big.size()) - 1, HTTPRequest::CompressionError},
        {"/gzip", 1000, HTTPRequest::CompressionError},
        {"/corrupt", HTTPRequest::DefaultMaxInflatedResponseSize, HTTPRequest::CompressionError},
        {"/truncated", HTTPRequest::DefaultMaxInflatedResponseSize, HTTPRequest::CompressionError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " bound " + std::to_string(c.bound));
        HttpCall run(server.url(c.path));
        run.request->setMaxInflatedResponseSize(c.bound);
        ASSERT_TRUE(run.startAndWait());
        EXPECT_EQ(run.errorCode(), c.code);
        if (c.code == 0) {
            EXPECT_TRUE(run.delegate.data.toStdString() == big);
        } else {
            EXPECT_EQ(run.delegate.error->domain, HTTPRequest::errorDomain());
            // Every inflate failure, whether too large, corrupt or cut short, uses one description
            // prefix followed by a code.
            EXPECT_TRUE(run.delegate.error->description.startsWith("Decompression of data failed with code "))
                << run.delegate.error->description.toStdString();
        }
    }

    // Without compression allowed the body is neither asked for compressed nor inflated.
    HttpCall raw(server.url("/gzip"));
    // The server still sends gzip with its Content-Encoding header, and the bytes are passed
    // through untouched; comparing with a fresh gzipped(big) works because compressing the same
    // input is repeatable.
    raw.request->setAllowCompressedResponse(false);
    ASSERT_TRUE(raw.startAndWait());
    EXPECT_TRUE(raw.delegate.data.toStdString() == gzipped(big));
    EXPECT_FALSE(server.requests().back().hasHeader("Accept-Encoding"));
}

// /chain/n answers with n redirects before the body. Up to 5 hops end at /chain/0, while 6 or 7
// fail, so five redirects are the most that are followed.
TEST(HTTPRequest, RedirectChains) {
    HttpTestServer server;
    server.server().Get(R"(/chain/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        int left = std::stoi(request.matches[1]);
        if (left == 0) {
            response.set_content("arrived", "text/plain");
            return;
        }
        response.status = 302;
        response.set_header("Location", "/chain/" + std::to_string(left - 1));
        response.set_content("moved", "text/plain");
    });
    server.start();
    for (int hops : {1, 5, 6, 7}) {
        SCOPED_TRACE(hops);
        HttpCall run(server.url(QString("/chain/%1").arg(hops)));
        ASSERT_TRUE(run.startAndWait());
        if (hops <= 5) {
            EXPECT_EQ(run.delegate.finished, 1);
            EXPECT_EQ(run.delegate.data, QByteArray("arrived"));
            EXPECT_EQ(run.request->finalURL(), server.url("/chain/0"));
        } else {
            EXPECT_EQ(run.errorCode(), HTTPRequest::TooMuchRedirectionErrorType);
            EXPECT_EQ(run.delegate.error->description, QString("The request failed because it redirected too many times"));
        }
    }
}

// Covers which redirects keep the method and body (307) and which turn into GET and drop the body
// (301, 302, 303), plus relative and absolute Location values.
TEST(HTTPRequest, RedirectKindsAndLocations) {
    HttpTestServer server;
    auto redirect = [](int status, std::string location) {
        return [status, location](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_header("Location", location);
        };
    };
    server.server().Post("/301", redirect(301, "/target"));
    server.server().Post("/302", redirect(302, "/target"));
    server.server().Post("/303", redirect(303, "/target"));
    server.server().Post("/307", redirect(307, "/target"));
    // From /dir/relative, ../target resolves to /target with its query kept; httplib's path leaves
    // the query out, so the path check below still sees /target.
    server.server().Post("/dir/relative", redirect(307, "../target?from=relative"));
    // From /dir/, sub/../../target resolves through /dir/sub/ back up to /target.
    server.server().Get("/dir/relative-get", redirect(302, "sub/../../target"));
    // An absolute Location naming the same server by host and port.
    server.server().Post("/absolute", redirect(303, "http://127.0.0.1:" + std::to_string(server.port()) + "/target"));
    auto echo = [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.method + ":" + request.body, "text/plain");
    };
    server.server().Get("/target", echo);
    server.server().Post("/target", echo);
    server.start();

    struct Case {
        const char* path;
        const char* method;
        bool keepsBody;
    } cases[] = {
        {"/301", "POST", false},         {"/302", "POST", false},          {"/303", "POST", false},
        {"/307", "POST", true},          {"/dir/relative", "POST", true}, {"/dir/relative-get", "GET", false},
        {"/absolute", "POST", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        size_t before = server.requests().size();
        std::unique_ptr<HTTPRequest> request;
        // POST cases need a FormDataRequest to carry the a=1 body; the GET case uses a plain
        // HTTPRequest.
        if (std::string(c.method) == "POST") {
            auto form = std::make_unique<FormDataRequest>(server.url(c.path));
            form->setPostValue("1", "a");
            request = std::move(form);
        } else {
            request = std::make_unique<HTTPRequest>(server.url(c.path));
        }
        request->addRequestHeader("Accept", "text/plain");
        request->addRequestHeader("X-Custom", "yes");
        HttpCall run(std::move(request));
        ASSERT_TRUE(run.startAndWait());
        ASSERT_EQ(run.delegate.finished, 1) << (run.delegate.error ? run.delegate.error->description.toStdString() : "");
        auto requests = server.requests();
        // Each case adds exactly two requests to the log: the original one and the one after the
        // redirect.
        ASSERT_EQ(requests.size(), before + 2);
        const auto& second = requests.back();
        EXPECT_EQ(second.path, "/target");
        EXPECT_EQ(second.header("Accept"), "text/plain");
        EXPECT_EQ(second.header("User-Agent"), HTTPRequest::defaultUserAgentString().toStdString());
        if (c.keepsBody) {
            EXPECT_EQ(second.method, c.method);
            EXPECT_EQ(second.header("X-Custom"), "yes");
            EXPECT_EQ(second.header("Accept-Encoding"), "gzip");
            EXPECT_EQ(second.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
            EXPECT_EQ(second.body, "a=1");
            // The echo handler answers method:body, so this proves the POST body reached the
            // target.
            EXPECT_EQ(run.delegate.data, QByteArray("POST:a=1"));
        } else {
            EXPECT_EQ(second.method, "GET");
            // Only "User-Agent" and "Accept" survive the change to GET.
            EXPECT_FALSE(second.hasHeader("Accept-Encoding"));
            EXPECT_FALSE(second.hasHeader("X-Custom"));
            EXPECT_FALSE(second.hasHeader("Content-Type"));
            EXPECT_TRUE(second.body.empty());
            EXPECT_EQ(run.delegate.data, QByteArray("GET:"));
        }
    }
}

// Each retry sends the request again on a new connection, and the final result is still a
// time-out: 0 retries give 1 connection and 1 retry gives 2.
TEST(HTTPRequest, IdleTimeOut) {
    HttpRawServer server([&](int fd, int) {
        server.readRequest(fd);
        server.waitForStop();  // never answers
    });
    for (int retries : {0, 1}) {
        SCOPED_TRACE(retries);
        int before = server.connectionCount();
        HttpCall run(server.url("/stall"));
        run.request->setTimeOutSeconds(0.3);
        run.request->setNumberOfTimesToRetryOnTimeout(retries);
        ASSERT_TRUE(run.startAndWait());
        EXPECT_EQ(run.errorCode(), HTTPRequest::RequestTimedOutErrorType);
        EXPECT_EQ(run.delegate.error->description, QString("The request timed out"));
        EXPECT_EQ(server.connectionCount() - before, 1 + retries);
    }
}

// Ten bytes 100 ms apart take about a second, longer than the 0.6-second time-out, but each gap is
// shorter. The request passes only if the time-out counts from the last data received rather than
// from the start.
TEST(HTTPRequest, SlowButSteadyBodyDoesNotTimeOut) {
    HttpRawServer server([&](int fd, int) {
        server.readRequest(fd);
        HttpRawServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(100ms);  // well inside the time-out each time
            HttpRawServer::sendAll(fd, "x");
        }
    });
    HttpCall run(server.url("/slow"));
    run.request->setTimeOutSeconds(0.6);
    ASSERT_TRUE(run.startAndWait());
    EXPECT_EQ(run.errorCode(), 0);
    EXPECT_EQ(run.delegate.data, QByteArray(10, 'x'));
}

TEST(HTTPRequest, BrokenConnectionIsResentOnce) {
    // dropsBeforeSuccess: how many connections drop in the middle of the body before one completes.
    for (int drops : {1, 2}) {
        SCOPED_TRACE(drops);
        // Connections are numbered from 0; those below drops send 100 of the 1000 promised bytes
        // and close. One drop is recovered by a single resend. Two drops use that resend up and
        // report a connection failure that keeps the lower-level reason. Either way exactly two
        // connections are made.
        HttpRawServer server([&](int fd, int connection) {
            server.readRequest(fd);
            if (connection < drops) {
                HttpRawServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(100, 'p'));
                return;  // closed with 900 bytes outstanding
            }
            HttpRawServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfull");
        });
        HttpCall run(server.url("/drop"));
        ASSERT_TRUE(run.startAndWait());
        if (drops == 1) {
            EXPECT_EQ(run.errorCode(), 0);
            EXPECT_EQ(run.delegate.data, QByteArray("full"));
        } else {
            EXPECT_EQ(run.errorCode(), HTTPRequest::ConnectionFailureErrorType);
            EXPECT_EQ(run.delegate.error->description, QString("A connection failure occurred"));
            EXPECT_FALSE(run.request->underlyingErrorDescription().isEmpty());
        }
        EXPECT_EQ(server.connectionCount(), 2);
    }
}

TEST(HTTPRequest, ConnectionFailures) {
    {
        // Nothing listens on refusedPort, so the connection fails outright.
        HttpCall run(QUrl(QString("http://127.0.0.1:%1/").arg(refusedPort())));
        ASSERT_TRUE(run.startAndWait());
        EXPECT_EQ(run.errorCode(), HTTPRequest::ConnectionFailureErrorType);
        EXPECT_EQ(run.delegate.error->description, QString("A connection failure occurred"));
    }
    {
        // A peer that does not speak TLS: the secure-transport variant of the description.
        HttpRawServer server([&](int fd, int) {
            // Plain HTTP bytes in answer to a TLS handshake; the handler then waits for the server
            // to stop, with a limit of 2000.
            HttpRawServer::sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            server.waitForStop(2000);
        });
        HttpCall run(server.url("/", "https"));
        ASSERT_TRUE(run.startAndWait());
        EXPECT_EQ(run.errorCode(), HTTPRequest::ConnectionFailureErrorType);
        EXPECT_EQ(run.delegate.error->description,
                  QString("A connection failure occurred: SSL problem (Possible causes may include a "
                          "bad/expired/self-signed certificate, clock set to wrong date)"));
    }
    // An empty URL, ftp and file schemes, and a URL with no host all fail as unable to create the
    // request.
    for (const char* bad : {"", "ftp://127.0.0.1/file", "file:///etc/passwd", "http:///nohost"}) {
        SCOPED_TRACE(bad);
        HttpCall run(QUrl(QString::fromLatin1(bad)));
        ASSERT_TRUE(run.startAndWait());
        EXPECT_EQ(run.errorCode(), HTTPRequest::UnableToCreateRequestErrorType);
        EXPECT_EQ(run.delegate.error->description, QString("Unable to create request (bad url?)"));
    }
}

TEST(HTTPRequest, CertificatesAreChecked) {
    // The certificate and key are read from tests/net/support under the source directory named by
    // an environment variable.
    QString support = QString::fromLocal8Bit(qgetenv("PARCELO_SOURCE_DIR")) + "/tests/net/support/";
    httplib::SSLServer server((support + "http-test-cert.pem").toLocal8Bit().constData(),
                              (support + "http-test-key.pem").toLocal8Bit().constData());
    ASSERT_TRUE(server.is_valid());
    // A keep-alive time-out of 1 second limits how long an idle connection is held open.
    server.set_keep_alive_timeout(1);
    server.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("secret", "text/plain"); });
    // Binding first gives the chosen port before listening starts on a thread; the spin below
    // waits until the server is running.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    QUrl url(QString("https://127.0.0.1:%1/").arg(port));

    HttpCall checked(url);  // self-signed: refused
    ASSERT_TRUE(checked.startAndWait());
    EXPECT_EQ(checked.errorCode(), HTTPRequest::ConnectionFailureErrorType);
    EXPECT_TRUE(checked.delegate.error->description.contains("SSL problem")) << checked.delegate.error->description.toStdString();
    EXPECT_TRUE(checked.delegate.data.isEmpty());

    HttpCall unchecked(url);
    // With checks turned off the same self-signed server is reached, showing that the failure
    // above came from the certificate.
    unchecked.request->setValidatesSecureCertificate(false);
    ASSERT_TRUE(unchecked.startAndWait());
    EXPECT_EQ(unchecked.errorCode(), 0);
    EXPECT_EQ(unchecked.delegate.data, QByteArray("secret"));

    server.stop();
    thread.join();
}

// Cancel comes only after the server has the request, so it interrupts a live transfer; the second
// cancel must not add a second callback.
TEST(HTTPRequest, CancelReportsCodeFourOnce) {
    HttpRawServer server([&](int fd, int) {
        server.readRequest(fd);
        server.waitForStop();
    });
    HttpCall running(server.url("/stall"));
    running.request->startAsynchronous();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server.requests().size() == 1; }));
    running.request->cancel();
    running.request->cancel();  // a second cancel changes nothing
    ASSERT_TRUE(TestSupport::waitUntil([&] { return running.delegate.calls() > 0; }));
    EXPECT_EQ(running.errorCode(), HTTPRequest::RequestCancelledErrorType);
    EXPECT_EQ(running.delegate.error->description, QString("The request was cancelled"));
    EXPECT_TRUE(running.request->isCancelled());

    // Cancelled while still waiting for its turn, or before it was ever started.
    HttpCall neverStarted(server.url("/stall"));
    // Cancelling a request that was never started still reports cancelled to its delegate.
    neverStarted.request->cancel();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return neverStarted.delegate.calls() > 0; }));
    EXPECT_EQ(neverStarted.errorCode(), HTTPRequest::RequestCancelledErrorType);

    // A marker request that completes after everything above proves no late second call.
    HttpTestServer marker;
    marker.server().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("m", "text/plain"); });
    marker.start();
    HttpCall last(marker.url("/"));
    ASSERT_TRUE(last.startAndWait());
    // Counts are read only after the marker completed, so a late duplicate callback would already
    // have been counted.
    EXPECT_EQ(running.delegate.calls(), 1);
    EXPECT_EQ(neverStarted.delegate.calls(), 1);
}

TEST(HTTPRequest, ClearDelegatesAndCancelSilencesEvenAFinishedRequest) {
    HttpTestServer server;
    server.server().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("done", "text/plain"); });
    server.start();

    // Five rounds vary the timing between the end of the transfer and the call. In each round
    // clearDelegatesAndCancel must both detach the delegate and stop a completion that is already
    // queued.
    for (int round = 0; round < 5; ++round) {
        HttpCall run(server.url("/"));
        run.request->startAsynchronous();
        // Let the transfer finish on the request thread without letting the main loop deliver it:
        // the completion is then already on its way when the owner lets go.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // The server log reaching round + 1 and the open-connection count reaching zero mean the
        // transfer ended on the request thread; the 10-second deadline keeps either loop from
        // hanging.
        while (server.requests().size() < static_cast<size_t>(round + 1) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        while (HTTPRequestActivity::shared()->openConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        run.request->clearDelegatesAndCancel();
        EXPECT_EQ(run.request->delegate(), nullptr);

        HttpCall marker(server.url("/"));
        ASSERT_TRUE(marker.startAndWait());
        // The marker finishing shows that the main loop ran past any completion queued for run.
        EXPECT_EQ(run.delegate.calls(), 0);
    }
}

// A cancel() after the transfer ended but before delivery must win: the delegate hears a cancelled
// failure and no finish, and the response data is empty.
TEST(HTTPRequest, CancelAfterTheTransferFinishedStillReportsTheCancellation) {
    HttpTestServer server;
    server.server().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("done", "text/plain"); });
    server.start();
    const QString dir = TestSupport::makeTempDir();

    for (bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "download to a file" : "reply in memory");
        const size_t before = server.requests().size();
        HttpCall run(server.url("/"));
        const QString destination = dir + (toFile ? "/file.bin" : "");
        if (toFile) run.request->setDownloadDestinationPath(destination);
        run.request->startAsynchronous();
        // Let the transfer finish on the request thread while the main loop does not run, so that
        // the success is already on its way when cancel() comes.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server.requests().size() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        while (HTTPRequestActivity::shared()->openConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        if (toFile) {
            // For a download the file must exist before the cancel, so the cancel also has to
            // remove it.
            while (!QFileInfo::exists(destination) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        }
        run.request->cancel();
        EXPECT_TRUE(run.request->isCancelled());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return run.delegate.calls() > 0; }));
        EXPECT_EQ(run.delegate.finished, 0);
        EXPECT_EQ(run.errorCode(), HTTPRequest::RequestCancelledErrorType);
        EXPECT_TRUE(run.request->isCancelled());
        EXPECT_TRUE(run.request->responseData().isEmpty());
        // What the delegate heard and what is on disk agree: no file of a cancelled download.
        if (toFile) {
            EXPECT_FALSE(QFileInfo::exists(destination));
        }
    }
}

TEST(HTTPRequest, DestroyingRunningRequestCallsNobody) {
    HttpRawServer server([&](int fd, int) {
        server.readRequest(fd);
        // Content-Length promises 100000 bytes but only 1000 arrive before the server holds, so
        // the request is mid-body when it goes out of scope.
        HttpRawServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(1000, 'z'));
        server.waitForStop();
    });
    HttpRecordingDelegate delegate;
    {
        auto request = HTTPRequest::requestWithURL(server.url("/"));
        request->setDelegate(&delegate);
        request->startAsynchronous();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return server.requests().size() == 1; }));
    }  // destroyed while the body is arriving
    HttpTestServer markerServer;
    markerServer.server().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("m", "text/plain"); });
    markerServer.start();
    // The marker finishing after the request was destroyed gives any stray callback time to land
    // before the count is checked.
    HttpCall marker(markerServer.url("/"));
    ASSERT_TRUE(marker.startAndWait());
    EXPECT_EQ(delegate.calls(), 0);
}

TEST(HTTPRequest, DelegateMayDestroyRequestInItsCallbackAndSelectorsAreUsed) {
    HttpTestServer server;
    server.server().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
    server.start();

    struct Owner : QObject {
        std::unique_ptr<HTTPRequest> request;
        QByteArray body;
        int finishes = 0;
        // Resets the owning pointer from inside the callback; the test passes only if the request
        // survives being destroyed there.
        void done(HTTPRequest* r) {
            ++finishes;
            body = r->responseData();
            request.reset();  // lets go of the request from inside its own callback
        }
        void failed(HTTPRequest*) { ADD_FAILURE() << "failure selector called"; }
    } owner;
    owner.request = HTTPRequest::requestWithURL(server.url("/"));
    owner.request->setDelegate(&owner);
    // Member functions of Owner are given as the finish and fail callbacks; the fail one marks the
    // test failed if it is ever called.
    owner.request->setDidFinishSelector(&Owner::done);
    owner.request->setDidFailSelector(&Owner::failed);
    owner.request->startAsynchronous();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return owner.finishes > 0; }));
    EXPECT_EQ(owner.body, QByteArray("ok"));
    EXPECT_EQ(owner.request, nullptr);
}

TEST(HTTPRequest, DestroyedDelegateIsNotCalled) {
    HttpTestServer server;
    server.server().Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
    server.start();
    auto request = HTTPRequest::requestWithURL(server.url("/"));
    auto delegate = std::make_unique<HttpRecordingDelegate>();
    int calls = 0;
    delegate->onCall = [&](HTTPRequest*) { ++calls; };
    request->setDelegate(delegate.get());
    request->startAsynchronous();
    // The delegate is destroyed right after start, before the main loop can deliver anything;
    // complete() is polled instead of the delegate.
    delegate.reset();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return request->complete(); }));
    EXPECT_EQ(calls, 0);
}

TEST(HTTPRequest, AtMostFourRequestsAtOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    int open = 0;
    int maxOpen = 0;
    HttpTestServer server;
    // Ten requests start at once. Each handler holds its slot until four are open or 3 seconds
    // pass, then 200 ms more, so a fifth concurrent request would push maxOpen above 4.
    server.server().Get(R"(/slot/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex);
        ++open;
        maxOpen = std::max(maxOpen, open);
        changed.notify_all();
        // Hold the slot until four are open (or a while passed), so a client that allowed more
        // would show it.
        changed.wait_for(lock, 3s, [&] { return open >= 4; });
        // A predicate that never holds makes this a fixed 200 ms hold, and the lock is released
        // while waiting.
        changed.wait_for(lock, 200ms, [] { return false; });
        --open;
        response.set_content(request.matches[1].str(), "text/plain");
    });
    server.start();

    std::vector<std::unique_ptr<HttpCall>> runs;
    for (int i = 0; i < 10; ++i) {
        runs.push_back(std::make_unique<HttpCall>(server.url(QString("/slot/%1").arg(i))));
        runs.back()->request->startAsynchronous();
    }
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->delegate.calls() > 0; }); }, 60s));
    // Each reply carries its index, so this also checks that results were not crossed between
    // requests.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(runs[i]->delegate.data, QByteArray::number(i));
    std::lock_guard lock(mutex);
    // Exactly 4: fewer would mean the limit was never reached, more would mean it was exceeded.
    EXPECT_EQ(maxOpen, 4);
}

// The cookie from the first reply goes back on the second request and is left out when persistence
// is off. Equal client ports mean one TCP connection served both of the first two requests.
TEST(HTTPRequest, CookiesAreKeptAndConnectionsReused) {
    HttpTestServer server;
    server.server().Get("/set", [](const httplib::Request&, httplib::Response& r) {
        r.set_header("Set-Cookie", "session=abc123; Path=/");
        r.set_content("set", "text/plain");
    });
    server.server().Get("/check", [](const httplib::Request&, httplib::Response& r) { r.set_content("check", "text/plain"); });
    server.start();

    HttpCall first(server.url("/set"));
    ASSERT_TRUE(first.startAndWait());
    HttpCall second(server.url("/check"));
    ASSERT_TRUE(second.startAndWait());
    HttpCall withoutCookies(server.url("/check"));
    withoutCookies.request->setUseCookiePersistence(false);
    ASSERT_TRUE(withoutCookies.startAndWait());

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header("Cookie"), "session=abc123");
    EXPECT_FALSE(requests[2].hasHeader("Cookie"));
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);  // same connection

    HttpCall fresh(server.url("/check"));
    // With persistent connections off the request opens a new connection, shown by a different
    // client port.
    fresh.request->setShouldAttemptPersistentConnection(false);
    ASSERT_TRUE(fresh.startAndWait());
    EXPECT_NE(server.requests().back().remotePort, requests[1].remotePort);
}

// The indicator must turn on for one open connection and off once it ends, with exactly one change
// each way.
TEST(HTTPRequest, NetworkActivityIndicator) {
    HttpRawServer server([&](int fd, int) {
        server.readRequest(fd);
        // Holding the reply keeps the connection open long enough for the visible state to be
        // seen.
        server.waitForStop(1000);
        HttpRawServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    HTTPRequestActivity* activity = HTTPRequestActivity::shared();
    // Earlier tests may have left the indicator on; waiting here keeps their changes out of the
    // recorded list.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !activity->networkActivityIndicatorVisible(); }));
    std::vector<bool> changes;
    QObject::connect(activity, &HTTPRequestActivity::networkActivityIndicatorVisibleChanged,
                     [&](bool visible) { changes.push_back(visible); });
    HttpCall run(server.url("/"));
    run.request->startAsynchronous();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return activity->networkActivityIndicatorVisible(); }));
    EXPECT_EQ(activity->openConnectionCount(), 1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return run.delegate.calls() > 0; }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !activity->networkActivityIndicatorVisible(); }));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// Standard padded base64 with no line breaks: 1 byte gives two characters and ==, 2 bytes give
// three and =, 3 bytes give four. The 100-byte case has no fixed output; its 34 groups of four
// characters are checked only for line breaks and round trip.
TEST(HTTPRequest, Base64) {
    struct Case {
        QByteArray in;
        const char* out;
    } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {QByteArray("\xff\xfe\x00", 3), "//4A"},
                 {QByteArray(100, 'x'), nullptr}};
    for (const Case& c : cases) {
        QString encoded = HTTPRequest::base64forData(c.in);
        if (c.out != nullptr) {
            EXPECT_EQ(encoded, QString(c.out));
        }
        EXPECT_FALSE(encoded.contains('\n'));
        // Decoding must give back the exact input, including the NUL byte that the explicit length
        // 3 keeps.
        EXPECT_EQ(QByteArray::fromBase64(encoded.toLatin1()), c.in);
    }
}

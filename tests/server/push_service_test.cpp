// PushService against the reference service's push channel over loopback: registration, the
// payload of a message sent on the web side, reconnection after the service restarts, a token the
// service no longer knows, and a registration that fails until the service comes up.
#include "support/ServiceHarness.h"

#include "TestSupport.h"
#include "lib/json/JsonReader.h"
#include "platform/PushService.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Drives a PushService against the reference service that ServiceHarness runs over loopback, and
// records every registered token, delivered payload and registration failure in vectors that the
// tests poll with TestSupport::waitUntil. Each test builds the service from the harness URL and
// connects its signals through watch before start, so early signals are caught. Most tests then
// bind the first token to the device registered in SetUp and send through the web endpoint
// /api/send. Other tests stop and start the harness, or prepare a token file, and observe
// isListening, nextRetryDelayMs, the token vector and the file.
class PushServiceTest : public ::testing::Test {
protected:
    // Runs the reference service; tests stop and start it to simulate the service going away.
    ServiceHarness h;
    // Number the harness assigned to device 1 in SetUp; bind and sendFromWeb both address it.
    std::string toid;
    // Filled by watch's lambdas in arrival order, so index 0 is the first registration and back()
    // the latest payload.
    std::vector<QByteArray> tokens;
    std::vector<JsonValue> payloads;
    std::vector<Error> failures;

    // Runs before every test, so each test starts with exactly one known recipient and no binding.
    void SetUp() override { toid = h.registerDevice(testDevid(1)); }

    // The lambdas capture this, so the PushService must not outlive the fixture; every test keeps
    // its service local to the test body.
    void watch(PushService& push) {
        QObject::connect(&push, &PushService::registered, [this](const QByteArray& t) { tokens.push_back(t); });
        QObject::connect(&push, &PushService::notificationReceived, [this](const JsonValue& p) { payloads.push_back(p); });
        QObject::connect(&push, &PushService::registrationFailed, [this](const Error& e) { failures.push_back(e); });
    }

    // What the application does with a token: render it as lower-case hex and send it with
    // Main.updatePushtoken.
    void bind(const QByteArray& token) {
        // h.common supplies the request parameters shared by device calls for device 1 and the
        // method; toid and token are added on top.
        ParameterSet p = h.common(testDevid(1), QStringLiteral("Main.updatePushtoken"));
        p[QStringLiteral("toid")] = QString::fromStdString(toid);
        // toHex yields lower-case hex, so a 32-byte token becomes 64 characters.
        p[QStringLiteral("token")] = QString::fromLatin1(token.toHex());
        // ASSERT_EQ inside a helper returns only from bind; the test is marked failed but its body
        // carries on.
        ASSERT_EQ(h.call(p).code, 0);
    }

    // Content is spliced into the JSON without escaping, so callers pass text free of quotes and
    // backslashes.
    int64_t sendFromWeb(const std::string& content) {
        auto res = h.client()->Post("/api/send", R"({"to":")" + toid + R"(","content":")" + content + R"("})",
                                    "application/json");
        EXPECT_TRUE(res);
        JsonReader reader;
        // The msgid from the send reply is what the tests later match against params.msgid in the
        // pushed payload.
        return reader.objectWithData(std::string_view(res->body))["msgid"].toInt64();
    }
};

TEST_F(PushServiceTest, DeliversThePayloadOfAWebMessageToAListeningService) {
    PushService push(QUrl(QString::fromStdString(h.url())));
    watch(push);
    push.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !tokens.empty(); }));
    // Raw tokens are 32 bytes; bind turns them into hex.
    EXPECT_EQ(tokens[0].size(), 32);
    bind(tokens[0]);
    // Delivery is only checked once the service reports its stream open, otherwise the send could
    // race the connection.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return push.isListening(); }));

    // The elapsed time is only printed; no bound on it is asserted.
    QElapsedTimer timer;
    timer.start();
    const int64_t msgid = sendFromWeb("hello phone");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !payloads.empty(); }, 30s));
    std::printf("push arrived %lld ms after the send was answered\n", static_cast<long long>(timer.elapsed()));
    ASSERT_EQ(payloads.size(), 1u);
    const JsonValue& p = payloads[0];
    EXPECT_EQ(p["params"]["msgid"].toInt64(), msgid);
    // Besides matching, msgid must arrive as a JSON number, not as a string.
    EXPECT_TRUE(p["params"]["msgid"].isNumber());
    EXPECT_EQ(p["aps"]["badge"].toInt64(), 1);
    EXPECT_EQ(p["aps"]["sound"].toText(), QStringLiteral("default"));
    // The alert is a fixed prefix followed by the sent content.
    EXPECT_EQ(p["aps"]["alert"].toText(), QStringLiteral("新消息：hello phone"));

    sendFromWeb("second");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return payloads.size() == 2; }, 30s));
    // Neither message is pulled in between, and the badge goes from 1 to 2.
    EXPECT_EQ(payloads[1]["aps"]["badge"].toInt64(), 2);
    EXPECT_TRUE(failures.empty());
}

TEST_F(PushServiceTest, MessagesForOtherNumbersAndUnboundTokensDoNotArrive) {
    PushService push(QUrl(QString::fromStdString(h.url())));
    watch(push);
    push.start();
    // tokens[0] is read below without its own wait, counting on registered having fired by the
    // time isListening is true.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return push.isListening(); }));
    // Not bound yet: nothing to deliver to this token.
    sendFromWeb("before binding");
    bind(tokens[0]);
    // A second device gets its own number; the message sent to it must not reach this service.
    const std::string other = h.registerDevice(testDevid(2));
    ASSERT_EQ(h.client()->Post("/api/send", R"({"to":")" + other + R"(","content":"x"})", "application/json")->status, 200);
    const int64_t mine = sendFromWeb("after binding");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !payloads.empty(); }, 30s));
    // Gives any stray payload for the earlier two messages time to arrive before the count is
    // checked.
    TestSupport::spin(300ms);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0]["params"]["msgid"].toInt64(), mine);
}

TEST_F(PushServiceTest, ReconnectsAfterTheServiceRestartsAndAnnouncesWhatWaits) {
    const QString tokenFile = TestSupport::makeTempDir() + "/push-token";
    PushService push(QUrl(QString::fromStdString(h.url())));
    // Set before start, so the token is kept in this file; the second service at the end reads it
    // back.
    push.setTokenFile(tokenFile);
    watch(push);
    push.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return push.isListening(); }));
    bind(tokens[0]);

    h.stop();
    // Losing the service must show as isListening turning false.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !push.isListening(); }, 30s));
    // A message stored while the phone was away is announced when its stream comes back.
    h.start();
    const int64_t waiting = sendFromWeb("while away");
    // Reconnection waits out the back-off, hence the longer timeout.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return push.isListening(); }, 60s));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !payloads.empty(); }, 30s));
    // back() is compared, so any payload that came before the reconnection does not matter.
    EXPECT_EQ(payloads.back()["params"]["msgid"].toInt64(), waiting);
    // The same token throughout: the service still knows it after its restart.
    EXPECT_EQ(tokens.size(), 1u);
    // A successful reconnection resets the back-off to its first step.
    EXPECT_EQ(push.nextRetryDelayMs(), PushService::kFirstRetryMs);

    const size_t before = payloads.size();
    const int64_t next = sendFromWeb("after the restart");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return payloads.size() > before; }, 30s));
    EXPECT_EQ(payloads.back()["params"]["msgid"].toInt64(), next);

    // A new PushService with the same token file reuses the token.
    push.stop();
    PushService again(QUrl(QString::fromStdString(h.url())));
    again.setTokenFile(tokenFile);
    std::vector<QByteArray> againTokens;
    // Only registered is watched here; the lambda captures the local vector by reference.
    QObject::connect(&again, &PushService::registered, [&](const QByteArray& t) { againTokens.push_back(t); });
    again.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !againTokens.empty() && again.isListening(); }));
    // Same token as the first service got, proving it was read from the file rather than
    // registered anew.
    EXPECT_EQ(againTokens[0], tokens[0]);
}

TEST_F(PushServiceTest, BackOffDoublesWhileTheServiceIsAway) {
    PushService push(QUrl(QString::fromStdString(h.url())));
    watch(push);
    push.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return push.isListening(); }));
    h.stop();
    // Each failed attempt doubles the wait before the next one: 1 s, 2 s, 4 s.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return push.nextRetryDelayMs() == 2000; }, 30s));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return push.nextRetryDelayMs() == 4000; }, 30s));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return push.nextRetryDelayMs() == 8000; }, 30s));
    // Three failed attempts in and the stream is still down.
    EXPECT_FALSE(push.isListening());
    h.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return push.isListening(); }, 60s));
    EXPECT_EQ(push.nextRetryDelayMs(), PushService::kFirstRetryMs);
}

TEST_F(PushServiceTest, FailedRegistrationIsReportedOnceAndRetried) {
    // The service is down before PushService exists, so the very first registration attempt fails.
    h.stop();
    PushService push(QUrl(QString::fromStdString(h.url())));
    watch(push);
    push.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !failures.empty(); }, 30s));
    EXPECT_EQ(failures[0].domain, QString::fromLatin1(PushService::kErrorDomain));
    EXPECT_TRUE(tokens.empty());
    h.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !tokens.empty() && push.isListening(); }, 60s));
    // Retries after the first failure do not emit registrationFailed again: the count stays 1.
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(PushServiceTest, TokenTheServiceForgotIsReplaced) {
    const QString tokenFile = TestSupport::makeTempDir() + "/push-token";
    // A 32-byte token the service never issued, stored as hex plus newline, the same format
    // checked at the end.
    const QByteArray stale(32, '\x5a');
    {
        QFile f(tokenFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stale.toHex() + "\n");
    }
    PushService push(QUrl(QString::fromStdString(h.url())));
    push.setTokenFile(tokenFile);
    watch(push);
    push.start();
    // Two registrations are expected: the stale token read from the file, then a fresh one once
    // the service rejects it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return tokens.size() == 2 && push.isListening(); }, 60s));
    EXPECT_EQ(tokens[0], stale);
    EXPECT_NE(tokens[1], stale);
    QFile f(tokenFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is rewritten with the new token; trimmed drops the trailing newline.
    EXPECT_EQ(f.readAll().trimmed(), tokens[1].toHex());
}

}  // namespace

// Large files from the web page in checked chunks: the offsets and digests the service insists
// on, its size limit, an upload continued after the service restarted, and the delivery event
// stream that tells the page when the phone took a message.
#include "support/ServiceHarness.h"

#include "FileStore.h"
#include "lib/json/JsonReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Drives the resumable upload endpoints of a ServiceHarness whose upload limit smallLimit lowers
// to 3 MiB, and the delivery event stream. An upload begins with POST /api/resumable, which
// answers with an id and a chunk size; chunks then go by PUT to /api/resumable/<id>?offset=N with
// an X-Chunk-SHA256 header, and GET on that path reports the current offset. The fixture's helpers
// parse each reply into a Json record holding status, raw body and parsed body, and pattern
// supplies reproducible data of any size. The last test reads a server-sent event stream on a
// second thread while the main thread deletes the message through the device API.
struct Json {
    int status = 0;
    std::string raw;
    JsonValue body;
    JsonReader reader;
};

// Limit of 3 * 1024 * 1024 = 3145728 bytes; the sizes in the tests are chosen on either side of
// it.
ServiceOptions smallLimit() {
    ServiceOptions o;
    o.maxResumableBytes = 3 * 1024 * 1024;
    return o;
}

// Deterministic bytes: for seed 1, byte 0 is 7 and byte 1 is 38; the i / 4099 term shifts the
// sequence every 4099 bytes so it is not a plain 256-byte cycle.
std::string pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7 + i / 4099) & 0xFF);
    return bytes;
}

class ResumableUploadTest : public ::testing::Test {
protected:
    // Every test in this fixture runs against the lowered limit.
    ServiceHarness h{smallLimit()};
    std::string toid;

    void SetUp() override { toid = h.registerDevice(testDevid(1)); }

    // With no response, out keeps status 0 and an empty body, so the caller's status check fails
    // instead of crashing.
    static void read(const httplib::Result& res, Json* out) {
        if (!res) return;
        out->status = res->status;
        out->raw = res->body;
        // raw is filled first and body is parsed from a view over it.
        out->body = out->reader.objectWithData(std::string_view(out->raw));
    }
    // The name carries a path part and the type is empty; the tests expect the service to keep
    // only the last component and derive the type from the extension. password is spliced in
    // unescaped.
    void start(int64_t size, Json* out, const std::string& password = "") {
        const std::string body = R"({"to":")" + toid + R"(","password":")" + password + R"(","name":"big/../movie.mp4","size":)" +
                                 std::to_string(size) + R"(,"type":""})";
        read(h.client()->Post("/api/resumable", body, "application/json"), out);
    }
    void put(const std::string& id, int64_t offset, std::string_view bytes, Json* out, const std::string& digest = "") {
        // Without an explicit digest the chunk's own SHA-256 hex is sent, so only tests of refusal
        // pass a digest.
        httplib::Headers headers{{"X-Chunk-SHA256", digest.empty() ? FileStore::sha256Hex(bytes) : digest}};
        read(h.client()->Put("/api/resumable/" + id + "?offset=" + std::to_string(offset), headers, std::string(bytes),
                             "application/octet-stream"),
             out);
    }
    // -1 stands for any non-200 answer, which covers finished and unknown uploads.
    int64_t offsetOf(const std::string& id) {
        Json j;
        read(h.client()->Get("/api/resumable/" + id), &j);
        return j.status == 200 ? j.body["offset"].toInt64() : -1;
    }
};

TEST_F(ResumableUploadTest, ChunksBecomeOneStoredFileThatCanBeSent) {
    // 2097152 + 12345 = 2109497 bytes: two full 1 MiB chunks at offsets 0 and 1048576, then 12345
    // bytes at 2097152.
    const std::string data = pattern(2 * 1024 * 1024 + 12345, 1);
    Json started;
    start(static_cast<int64_t>(data.size()), &started);
    ASSERT_EQ(started.status, 200) << started.raw;
    const std::string id = started.body["id"].toText().toStdString();
    const int64_t chunk = started.body["chunkSize"].toInt64();
    ASSERT_EQ(chunk, 1024 * 1024);
    for (int64_t at = 0; at < static_cast<int64_t>(data.size()); at += chunk) {
        Json j;
        // substr clips the last chunk to the 12345 bytes that remain.
        put(id, at, std::string_view(data).substr(static_cast<size_t>(at), static_cast<size_t>(chunk)), &j);
        ASSERT_EQ(j.status, 200) << j.raw;
        // Each reply reports the new offset, for the last chunk min(3145728, 2109497) = 2109497.
        EXPECT_EQ(j.body["offset"].toInt64(), std::min<int64_t>(at + chunk, static_cast<int64_t>(data.size())));
        // Only the reply to the final chunk carries the stored file's description.
        if (at + chunk >= static_cast<int64_t>(data.size())) {
            const JsonValue file = j.body["file"];
            EXPECT_EQ(file["hash"].toText().toStdString(), FileStore::sha256Hex(data));
            EXPECT_EQ(file["name"].toText(), QStringLiteral("movie.mp4"));  // one path component
            // The declared type was empty, so it comes from the .mp4 extension.
            EXPECT_EQ(file["type"].toText(), QStringLiteral("video/mp4"));
            EXPECT_EQ(file["size"].toInt64(), static_cast<int64_t>(data.size()));
        } else {
            EXPECT_FALSE(j.body["file"].isValid());
        }
    }
    // The stored file is the data, byte for byte, and a message can carry it.
    QFile stored(QString::fromStdString(h.context().files.pathFor(FileStore::sha256Hex(data))));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll().toStdString(), data);
    Json sent;
    // The send refers to the upload only by hash and name, proving the stored file is usable as an
    // ordinary attachment.
    read(h.client()->Post("/api/send",
                          R"({"to":")" + toid + R"(","content":"","file":{"hash":")" + FileStore::sha256Hex(data) + R"(","name":"movie.mp4"}})",
                          "application/json"),
         &sent);
    EXPECT_EQ(sent.status, 200) << sent.raw;
    // Finished uploads are gone: nothing more can be added.
    EXPECT_EQ(offsetOf(id), -1);
}

TEST_F(ResumableUploadTest, RefusedChunksWriteNothing) {
    // 1572864 bytes, under the limit and more than one chunk.
    const std::string data = pattern(1536 * 1024, 2);
    Json started;
    start(static_cast<int64_t>(data.size()), &started);
    ASSERT_EQ(started.status, 200) << started.raw;
    const std::string id = started.body["id"].toText().toStdString();
    Json first;
    // After this the server's offset is 1000, the point every refused case below must leave
    // untouched.
    put(id, 0, std::string_view(data).substr(0, 1000), &first);
    ASSERT_EQ(first.status, 200);

    struct Case {
        const char* name;
        int64_t offset;
        std::string bytes;
        std::string digest;  // empty: the right one
        int status;
    };
    // Offset mismatches, including a missing offset, answer 409; problems with the bytes or digest
    // answer 400.
    const std::vector<Case> cases = {
        {"behind the data", 0, data.substr(0, 1000), "", 409},
        {"a gap", 2000, data.substr(2000, 1000), "", 409},
        {"wrong digest", 1000, data.substr(1000, 1000), FileStore::sha256Hex("something else"), 400},
        {"digest of another chunk", 1000, data.substr(1000, 1000), FileStore::sha256Hex(data.substr(0, 1000)), 400},
        {"larger than a chunk", 1000, data.substr(1000, 1024 * 1024 + 1), "", 400},
        {"past the declared size", 1000, data.substr(1000) + "x", "", 400},
        {"empty", 1000, "", "", 400},
        {"no offset", -1, data.substr(1000, 1000), "", 409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json j;
        httplib::Headers headers{{"X-Chunk-SHA256", c.digest.empty() ? FileStore::sha256Hex(c.bytes) : c.digest}};
        // A negative offset means the query is left off entirely.
        const std::string query = c.offset < 0 ? "" : "?offset=" + std::to_string(c.offset);
        read(h.client()->Put("/api/resumable/" + id + query, headers, c.bytes, "application/octet-stream"), &j);
        EXPECT_EQ(j.status, c.status) << j.raw;
        EXPECT_EQ(j.body["offset"].toInt64(), 1000) << j.raw;  // where to go on from
        // GET confirms the refusal wrote nothing, not only what the refusing reply claims.
        EXPECT_EQ(offsetOf(id), 1000);
    }
    Json unknown;
    // An id the service never issued answers 404.
    put(std::string(32, 'a'), 0, "x", &unknown);
    EXPECT_EQ(unknown.status, 404);
    // The rest still fits where the data ends.
    Json rest;
    // A full chunk from offset 1000 still succeeds, so the refusals left the upload usable.
    put(id, 1000, std::string_view(data).substr(1000, 1024 * 1024), &rest);
    EXPECT_EQ(rest.status, 200) << rest.raw;
}

TEST_F(ResumableUploadTest, TheLimitIsCheckedBeforeAnythingIsStoredAndTheRecipientFirst) {
    Json tooBig;
    // One byte over 3145728 is refused with 413 and the limit in the message.
    start(3 * 1024 * 1024 + 1, &tooBig);
    EXPECT_EQ(tooBig.status, 413);
    EXPECT_EQ(tooBig.body["errmsg"].toText(), QStringLiteral("文件太大，最大 3 MB"));
    Json empty;
    // A declared size of zero is refused with 400.
    start(0, &empty);
    EXPECT_EQ(empty.status, 400);
    Json config;
    // The page can learn the same limit and message from /api/config before starting.
    read(h.client()->Get("/api/config"), &config);
    EXPECT_EQ(config.body["maxResumableSize"].toInt64(), 3 * 1024 * 1024);
    EXPECT_EQ(config.body["resumableTooLargeText"].toText(), QStringLiteral("文件太大，最大 3 MB"));

    Json stranger;
    // An unknown recipient answers 404 and hands out no upload id.
    read(h.client()->Post("/api/resumable", R"({"to":"99999999","name":"a","size":10})", "application/json"), &stranger);
    EXPECT_EQ(stranger.status, 404);
    EXPECT_FALSE(stranger.body["id"].isValid());
}

TEST_F(ResumableUploadTest, ADeclaredTypeThatIsNoTypeGivesWayToTheName) {
    Json started;
    // The declared type contains a newline followed by header-like text; the service must not keep
    // it.
    read(h.client()->Post("/api/resumable", R"({"to":")" + toid + R"(","name":"notes.txt","size":5,"type":"text/html\nX-Evil: 1"})",
                          "application/json"),
         &started);
    ASSERT_EQ(started.status, 200) << started.raw;
    h.restart();  // the description is read back from disk
    Json done;
    put(started.body["id"].toText().toStdString(), 0, "hello", &done);
    ASSERT_EQ(done.status, 200) << done.raw;
    // The bad type is replaced by the type derived from the .txt name.
    EXPECT_EQ(done.body["file"]["type"].toText(), QStringLiteral("text/plain"));
    EXPECT_EQ(done.body["file"]["name"].toText(), QStringLiteral("notes.txt"));
}

TEST_F(ResumableUploadTest, AnUploadContinuesAfterTheServiceRestarted) {
    // 1048576 + 777 bytes: one full chunk before the restart, 777 bytes after it.
    const std::string data = pattern(1024 * 1024 + 777, 3);
    Json started;
    start(static_cast<int64_t>(data.size()), &started);
    const std::string id = started.body["id"].toText().toStdString();
    Json first;
    put(id, 0, std::string_view(data).substr(0, 1024 * 1024), &first);
    ASSERT_EQ(first.status, 200);
    h.restart();
    // The offset survived the restart, so the upload goes on from there.
    EXPECT_EQ(offsetOf(id), 1024 * 1024);
    Json last;
    put(id, 1024 * 1024, std::string_view(data).substr(1024 * 1024), &last);
    ASSERT_EQ(last.status, 200) << last.raw;
    EXPECT_EQ(last.body["file"]["hash"].toText().toStdString(), FileStore::sha256Hex(data));
}

// The delivery stream: the states at once, then again when the phone deletes the message; the
// stream ends when nothing is pending.
TEST_F(ResumableUploadTest, DeliveryEventsFollowThePhone) {
    Json sent;
    read(h.client()->Post("/api/send", R"({"to":")" + toid + R"(","content":"hello"})", "application/json"), &sent);
    ASSERT_EQ(sent.status, 200);
    // The receipt from the send reply keys this message's state in the event stream.
    const std::string receipt = sent.body["receipt"].toText().toStdString();
    const int64_t msgid = sent.body["msgid"].toInt64();

    // Guards received and signalled, which the reader thread's callback and the main thread both
    // touch.
    std::mutex mutex;
    std::string received;
    // Set when the first complete event has arrived: a data line and the blank line that ends it.
    std::promise<void> firstEvent;
    // Ensures set_value runs once; a second call on the same promise would throw.
    bool signalled = false;
    // Get blocks until the stream ends, so it runs on its own thread while the main thread deletes
    // the message.
    auto reader = std::async(std::launch::async, [&] {
        auto client = h.client();
        // Longer than any wait below, so the read does not time out before the stream should end.
        client->set_read_timeout(60, 0);
        return client->Get("/api/status/events?receipts=" + receipt, [&](const char* data, size_t length) {
            std::lock_guard lock(mutex);
            received.append(data, length);
            if (!signalled && received.find("\n\n") != std::string::npos && received.find("data: ") != std::string::npos) {
                signalled = true;
                firstEvent.set_value();
            }
            // Returning true keeps the client reading.
            return true;
        });
    });
    ASSERT_EQ(firstEvent.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        // The first event reports the message as pending, before the phone has done anything.
        EXPECT_NE(received.find("\"" + receipt + "\":\"pending\""), std::string::npos) << received;
    }
    // The phone deletes the message through the device API; that is what turns the state to
    // delivered.
    ParameterSet del = h.common(testDevid(1), QStringLiteral("Main.delMultiMsg"));
    del[QStringLiteral("toid")] = QString::fromStdString(toid);
    del[QStringLiteral("msgidlist")] = QString::number(msgid);
    ASSERT_EQ(h.call(del).code, 0);
    // With nothing pending left the server ends the stream, which lets Get return.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stream did not end";
    const httplib::Result result = reader.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/event-stream");
    // The final event carries errno 0 and the receipt's delivered state, matched as exact text.
    EXPECT_NE(received.find("data: {\"errno\":0,\"states\":{\"" + receipt + "\":\"delivered\"}}"), std::string::npos) << received;
    // The stream lets go of its subscription once the server has finished the response.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return h.context().hub.listenerCount() == 0; }));
}

}  // namespace

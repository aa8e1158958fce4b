// The web front end's own API: sending to a number (with or without a send password), the file
// upload before a send, the delivery state of each sent message, and the photos the phone sent.
#include "support/ServiceHarness.h"

#include "lib/json/JsonReader.h"
#include "protocol/Tools.h"

#include <gtest/gtest.h>

namespace {

struct Json {
    int status = 0;
    JsonValue body;
};

class WebApiTest : public ::testing::Test {
protected:
    ServiceHarness h;
    std::string toid;

    void SetUp() override { toid = h.registerDevice(testDevid(1)); }

    Json post(const std::string& path, const std::string& json) {
        auto res = h.client()->Post(path, json, "application/json");
        if (!res) return {};
        JsonReader reader;
        return {res->status, reader.objectWithData(std::string_view(res->body))};
    }

    Json uploadFile(const std::string& to, const std::string& password, const std::string& bytes, const std::string& name) {
        httplib::MultipartFormDataItems items = {
            {"to", to, "", ""}, {"password", password, "", ""}, {"file", bytes, name, "application/octet-stream"}};
        auto res = h.client()->Post("/api/upload", items);
        if (!res) return {};
        JsonReader reader;
        return {res->status, reader.objectWithData(std::string_view(res->body))};
    }

    void setPermit(const QString& password) {
        ParameterSet p = h.common(testDevid(1), QStringLiteral("Main.updatePermit"));
        p[QStringLiteral("toid")] = QString::fromStdString(toid);
        p[QStringLiteral("needpermit")] = password.isEmpty() ? QStringLiteral("0") : QStringLiteral("1");
        p[QStringLiteral("permitcode")] = password.isEmpty() ? QString() : RequestGenerator::genEncryptedField(password);
        ASSERT_EQ(h.call(p).code, 0);
    }

    std::string state(const std::string& receipt) {
        auto res = h.getRaw("/api/status?receipts=" + receipt);
        if (!res) return "no reply";
        JsonReader reader;
        return std::string(reader.objectWithData(std::string_view(res->body))["states"][receipt].stringView());
    }

    static std::string str(const JsonValue& v) { return v.toText().toStdString(); }
};

TEST_F(WebApiTest, RefusalsCarryTheirOwnTexts) {
    setPermit(QStringLiteral("abc123"));
    struct Case {
        std::string body;
        int status;
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {R"({"to":"","content":"hi"})", 400, 15, "请输入快递号"},
        // An unknown number and a wrong or missing password read the same.
        {R"({"to":"99999999","content":"hi"})", 403, 106, "快递号或发送密码错误"},
        {R"({"to":")" + toid + R"(","content":"hi"})", 403, 106, "快递号或发送密码错误"},
        {R"({"to":")" + toid + R"(","password":"abc124","content":"hi"})", 403, 106, "快递号或发送密码错误"},
        {R"({"to":")" + toid + R"(","password":"abc123","content":"  "})", 400, 2, "请输入文字或选择文件"},
        {R"({"to":")" + toid + R"(","password":"abc123","file":{"hash":"00"}})", 400, 5, "文件不存在，请重新上传"},
        {"not json", 400, 1, "请求格式错误"},
        {R"({"to":")" + toid + R"(","password":"abc123","content":")" + std::string(70000, 'x') + R"("})", 413, 1,
         "请求太大"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Json r = post("/api/send", c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body["errno"].toInt32(), c.code);
        EXPECT_EQ(str(r.body["errmsg"]), c.text);
    }
    EXPECT_EQ(h.context().store.pendingCount(toid), 0);
}

TEST_F(WebApiTest, TextAndFileGoToThePhoneAndBecomeDeliveredWhenItDeletesThem) {
    const Json up = uploadFile(toid, "", "file body", "notes.txt");
    ASSERT_EQ(up.status, 200);
    ASSERT_EQ(up.body["errno"].toInt32(), 0);
    const std::string hash = str(up.body["file"]["hash"]);
    EXPECT_EQ(up.body["file"]["size"].toInt64(), 9);
    EXPECT_EQ(str(up.body["file"]["name"]), "notes.txt");

    const Json sent = post("/api/send", R"({"to":")" + toid + R"(","content":"see attached","signature":"Ann",)" +
                                            R"("file":{"hash":")" + hash + R"(","name":"notes.txt"}})");
    ASSERT_EQ(sent.status, 200);
    ASSERT_EQ(sent.body["errno"].toInt32(), 0);
    const int64_t msgid = sent.body["msgid"].toInt64();
    const std::string receipt = str(sent.body["receipt"]);
    EXPECT_EQ(state(receipt), "pending");

    ParameterSet pull = h.common(testDevid(1), QStringLiteral("Main.getNewMsg"));
    pull[QStringLiteral("toid")] = QString::fromStdString(toid);
    const auto pulled = h.call(pull);
    ASSERT_EQ(pulled.code, 0);
    ASSERT_EQ(pulled.data().size(), 1u);
    const JsonValue m = pulled.data().at(0);
    EXPECT_EQ(m["msgid"].toInt64(), msgid);
    EXPECT_EQ(str(m["content"]), "see attached");
    EXPECT_EQ(str(m["signature"]), "Ann");
    EXPECT_EQ(str(m["filename"]), "notes.txt");
    EXPECT_EQ(str(m["filesize"]), "9");
    EXPECT_EQ(str(m["filetype"]), "text/plain");
    EXPECT_EQ(state(receipt), "pending");  // pulled is not yet delivered

    ParameterSet del = h.common(testDevid(1), QStringLiteral("Main.delMultiMsg"));
    del[QStringLiteral("toid")] = QString::fromStdString(toid);
    del[QStringLiteral("msgidlist")] = QString::number(msgid);
    ASSERT_EQ(h.call(del).code, 0);
    EXPECT_EQ(state(receipt), "delivered");
    EXPECT_EQ(state(std::string(32, 'f')), "unknown");
}

TEST_F(WebApiTest, PersonalNumberAndPasswordOpenTheUpload) {
    ParameterSet key = h.common(testDevid(1), QStringLiteral("Main.updateTokey"));
    key[QStringLiteral("toid")] = QString::fromStdString(toid);
    key[QStringLiteral("tokey")] = QStringLiteral("Carol");
    ASSERT_EQ(h.call(key).code, 0);
    setPermit(QStringLiteral("pw1234"));
    EXPECT_EQ(uploadFile("carol", "wrong1", "x", "x.bin").body["errno"].toInt32(), 106);
    EXPECT_EQ(uploadFile("nobody", "", "x", "x.bin").body["errno"].toInt32(), 106);
    const Json ok = uploadFile("carol", "pw1234", "x", "../../etc/x.bin");
    ASSERT_EQ(ok.body["errno"].toInt32(), 0);
    EXPECT_EQ(str(ok.body["file"]["name"]), "x.bin");
}

TEST(WebApiLimitsTest, FileTooLargeAndSendingTooOften) {
    ServiceOptions o;
    o.maxFileBytes = 2 * 1024 * 1024;
    o.webSendsPerMinute = 2;
    ServiceHarness h(o);
    const std::string toid = h.registerDevice(testDevid(1));
    httplib::MultipartFormDataItems items = {{"to", toid, "", ""}, {"file", std::string(2 * 1024 * 1024 + 1, 'x'), "big.bin", ""}};
    auto res = h.client()->Post("/api/upload", items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    JsonReader reader;
    const JsonValue body = reader.objectWithData(std::string_view(res->body));
    EXPECT_EQ(body["errno"].toInt32(), 7);
    EXPECT_EQ(body["errmsg"].toText(), QStringLiteral("文件太大，最大 2 MB"));
    auto config = h.getRaw("/api/config");
    ASSERT_TRUE(config);
    EXPECT_EQ(reader.objectWithData(std::string_view(config->body))["maxFileSize"].toInt64(), 2 * 1024 * 1024);

    const std::string msg = R"({"to":")" + toid + R"(","content":"hi"})";
    EXPECT_EQ(h.client()->Post("/api/send", msg, "application/json")->status, 200);
    EXPECT_EQ(h.client()->Post("/api/send", msg, "application/json")->status, 200);
    res = h.client()->Post("/api/send", msg, "application/json");
    EXPECT_EQ(res->status, 429);
    EXPECT_EQ(reader.objectWithData(std::string_view(res->body))["errmsg"].toText(), QStringLiteral("发送太频繁，请稍后再试"));
    EXPECT_EQ(h.context().store.pendingCount(toid), 2);
}

TEST_F(WebApiTest, PhotosPageListsWhatThePhoneSent) {
    setPermit(QStringLiteral("pics99"));
    httplib::MultipartFormDataItems items = {{"Filename", "a.jpg", "", ""}, {"mobile", "1", "", ""}, {"attach", "jpegish", "a.jpg", "image/jpeg"}};
    auto res = h.client()->Post("/msg/upload", items);
    ASSERT_TRUE(res);
    const std::string hash = RequestGenerator::decodeReply(QByteArray::fromStdString(res->body)).data()["filehash"].toText().toStdString();
    ParameterSet send = h.common(testDevid(1), QStringLiteral("Main.sendMsg"));
    send[QStringLiteral("toid")] = send[QStringLiteral("fromid")] = QString::fromStdString(toid);
    send[QStringLiteral("permitcode")] = QStringLiteral("%1").arg(Tools::MD5Encode(QStringLiteral("pics99")));
    send[QStringLiteral("hasattach")] = QStringLiteral("1");
    send[QStringLiteral("filehash")] = QString::fromStdString(hash);
    send[QStringLiteral("fileurl")] = RequestGenerator::genEncryptedField(QStringLiteral("u"));
    send[QStringLiteral("filename")] = RequestGenerator::genEncryptedField(QStringLiteral("a.jpg"));
    send[QStringLiteral("filetype")] = QStringLiteral("image/jpeg");
    send[QStringLiteral("filesize")] = QStringLiteral("7");
    const auto sent = h.call(send);
    ASSERT_EQ(sent.code, 0);

    EXPECT_EQ(post("/api/photos", R"({"to":")" + toid + R"(","password":"nope00"})").body["errno"].toInt32(), 106);
    const Json photos = post("/api/photos", R"({"to":")" + toid + R"(","password":"pics99"})");
    ASSERT_EQ(photos.body["errno"].toInt32(), 0);
    ASSERT_EQ(photos.body["photos"].size(), 1u);
    const JsonValue p = photos.body["photos"].at(0);
    EXPECT_EQ(p["msgid"].toInt64(), sent.data()["msgid"].toInt64());
    EXPECT_EQ(str(p["filename"]), "a.jpg");
    EXPECT_EQ(str(p["fileurl"]), h.url() + "/files/" + hash + "/a.jpg");
}

}  // namespace

/*
 * Drives the photo path of VxMessage from picture to commit. A picture becomes a message in state
 * New with a pending enclosure, and startUpload moves it through re-encode, thumbnail, upload and
 * commit states on background jobs. Each test waits on currentState for a failure state, because
 * both hosts point at an unreachable loopback port unless a FakeUploadHost is installed.
 * FakeUploadHost runs an httplib server on its own thread, records each multipart upload under a
 * mutex and can hold its replies until release(), so a test can act while an upload is in flight.
 * The PhotoUpload fixture gives every test its own store profile and a fixed account id.
 */
#include "lib/des/DES_Base64.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/PendingPictureTable.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "net/HTTPRequest.h"
#include "net/NetworkManager.h"
#include "platform/AppConfig.h"
#include "protocol/RequestGenerator.h"
#include "service/SendMsgOperation.h"
#include "service/ServiceHooks.h"
#include "protocol/Tools.h"
#include "support/ImageFixtures.h"
#include "support/StoreTestProfile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QUrlQuery>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

// The upload host in the test process: answers /msg/upload with an enciphered reply that carries a
// file hash or not, as told, and keeps what it received.
class FakeUploadHost {
public:
    // One received /msg/upload request; a field stays empty when the multipart body has no part of
    // that name.
    struct Upload {
        std::string filename, mobile, attachName, attachType, attachData;
    };

    FakeUploadHost() {
        // Runs on the server thread. The record is stored before the hold wait, so uploads()
        // already shows an arrival while its reply is still held.
        server_.Post("/msg/upload", [this](const httplib::Request& req, httplib::Response& res) {
            Upload u;
            if (req.has_file("Filename")) u.filename = req.get_file_value("Filename").content;
            if (req.has_file("mobile")) u.mobile = req.get_file_value("mobile").content;
            if (req.has_file("attach")) {
                const auto f = req.get_file_value("attach");
                u.attachName = f.filename;
                u.attachType = f.content_type;
                u.attachData = f.content;
            }
            std::string reply;
            {
                std::unique_lock lock(mutex_);
                uploads_.push_back(u);
                // Bounded only so that a failing test cannot hang the run.
                released_.wait_for(lock, std::chrono::seconds(60), [this] { return !holding_; });
                // withHash_ is read only after the wait, so a setAnswerWithHash call made while a
                // reply is held still decides that reply.
                reply = withHash_ ? R"({"errno":0,"data":{"filehash":"abc123","fileurl":"http://files/abc123/p.jpg"}})"
                                  : R"({"errno":1,"errmsg":"bad"})";
            }
            // Enciphered with RequestGenerator::kEnvelopeKey; the outcomes the tests check, a
            // stored filehash or an upload failure, depend on the client reading it with that key.
            auto cipher = DES_Base64::encipher(QByteArrayView(reply.data(), qsizetype(reply.size())),
                                               QByteArrayView(RequestGenerator::kEnvelopeKey));
            res.set_content(std::string(cipher->constData(), size_t(cipher->size())), "application/octet-stream");
        });
        server_.set_keep_alive_max_count(1);  // stopping never waits for an idle connection
        // Binding before listening means port_, and so host(), is known when the constructor
        // returns; the accept loop then runs on thread_.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // release() comes first so that a handler blocked in the hold wait can return before the
    // server is stopped and its thread joined.
    ~FakeUploadHost() {
        release();
        server_.stop();
        thread_.join();
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    void setAnswerWithHash(bool withHash) {
        std::lock_guard lock(mutex_);
        withHash_ = withHash;
    }
    // Replies wait, after the whole upload arrived, until release().
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        released_.notify_all();
    }
    // Returns a copy taken under the lock, so a test thread can read it while the server thread
    // appends.
    std::vector<Upload> uploads() const {
        std::lock_guard lock(mutex_);
        return uploads_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // mutable so that the const uploads() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::vector<Upload> uploads_;
    // Until set, replies carry errno 1 and no hash, which the client treats as a failed upload.
    bool withHash_ = false;
    bool holding_ = false;
};

// The size checks in these tests compare against the width and height given here.
OrientedImage picture(int width, int height) {
    return OrientedImage(ImageFixtures::quadrantImage(width, height), OrientedImage::Up);
}

// Photo names are reserved for the life of the process: every test (and every repetition of it)
// takes a name of its own.
QString freshPhotoName() {
    // Never reset, so repeated tests in one process keep getting new names: the first call fills
    // %1 with 0001, the second with 0002.
    static int counter = 0;
    return QStringLiteral("2030-01-01 00:%1:00.jpg").arg(++counter, 4, 10, QLatin1Char('0'));
}

// Bounded at 90 seconds because the state changes on background jobs; returns false on timeout so
// callers can ASSERT on it.
bool waitForState(VxMessage* m, int32_t state) {
    return TestSupport::waitUntil([m, state] { return m->currentState() == state; }, std::chrono::seconds(90));
}

struct PhotoUpload : ::testing::Test {
    // Constructed before SetUp and destroyed after TearDown, so every step of a test runs inside
    // it.
    StoreTestProfile profile;
    void SetUp() override {
        registerServiceHooks();
        // Every message created afterwards takes this id as its toid, and the commit members use
        // it for toid and fromid.
        User::defaultUser()->setToid(QStringLiteral("88880001"));
        // Nothing listens on port 1 of the loopback: every call there fails at once.
        AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("127.0.0.1:1"));
        AppConfig::setOverride(AppConfig::Key::UploadHost, QStringLiteral("127.0.0.1:1"));
    }
    // Both overrides from SetUp are set back to a null QString, so the unreachable port does not
    // carry into other tests.
    void TearDown() override {
        AppConfig::setOverride(AppConfig::Key::ServiceHost, QString());
        AppConfig::setOverride(AppConfig::Key::UploadHost, QString());
    }
};

// A fresh photo message starts in state New and needs upload. Its enclosure is named after the
// photo, has empty but non-null url fields, and its picture sits in PendingPictureTable. The rows
// go out with the deferred save, while no file is written yet.
TEST_F(PhotoUpload, NewPhotoMessageCarriesItsValuesAndWaitsForItsFirstStep) {
    // Whole seconds, so a createTime taken in the same second still passes EXPECT_GE.
    const double before = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    const QString name = freshPhotoName();
    VxMessage* m = VxMessage::createOneMsgByImage(picture(64, 48), name);
    EXPECT_EQ(m->title(), QStringLiteral("上传助手"));
    EXPECT_EQ(m->currentState(), MsgStateNew);
    EXPECT_TRUE(VxMessage::isPhoneMadeMsgID(m->msgID())) << m->msgID();
    EXPECT_GE(m->createTime(), before);
    EXPECT_EQ(m->createTime(), m->lastUpdateTime());
    EXPECT_EQ(m->toid(), QStringLiteral("88880001"));
    EXPECT_TRUE(m->content().isNull());
    EXPECT_TRUE(m->needUpload());
    EXPECT_FALSE(m->uploadFailed());
    Enclosure* e = m->enclosure();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->localPath(), name);
    EXPECT_EQ(e->title(), e->localPath());
    EXPECT_EQ(e->type(), QStringLiteral("image/jpeg"));
    // The test tells an empty url apart from an absent one: both parts must hold.
    EXPECT_TRUE(e->url().isEmpty() && !e->url().isNull());
    EXPECT_TRUE(e->thumburl().isEmpty() && !e->thumburl().isNull());
    EXPECT_TRUE(PendingPictureTable::contains(e->localPath()));
    // Nothing has started, and the rows go out with the deferred save.
    EXPECT_FALSE(e->isGeneratingOriginalImage());
    EXPECT_TRUE(m->isInserted());
    // hasChanges turns false only once the deferred save has written the rows.
    ASSERT_TRUE(TestSupport::waitUntil([m] { return !m->hasChanges(); }));
    // No enclosure file exists on disk yet, but the picture can still be fetched from the pending
    // table.
    EXPECT_FALSE(PathMgr::enclosureExist(e->localPath()));
    EXPECT_TRUE(Enclosure::fetchEnclosure(e->localPath()).has_value());
}

// Two pictures under one name: the second enclosure gets a different .jpg name and a title to
// match, so neither picture replaces the other, and each comes back at its own size.
TEST_F(PhotoUpload, TwoPhotosOfTheSameSecondKeepBothPictures) {
    const QString name = freshPhotoName();
    VxMessage* first = VxMessage::createOneMsgByImage(picture(30, 20), name);
    VxMessage* second = VxMessage::createOneMsgByImage(picture(50, 40), name);
    const QString a = first->enclosure()->localPath();
    const QString b = second->enclosure()->localPath();
    EXPECT_EQ(a, name);
    EXPECT_NE(a, b);
    EXPECT_TRUE(b.endsWith(".jpg")) << b.toStdString();
    EXPECT_EQ(second->enclosure()->title(), b);

    // fetchEnclosure hands a picture out and removes it, which is why the second fetches below
    // come back empty.
    auto pa = Enclosure::fetchEnclosure(a);
    auto pb = Enclosure::fetchEnclosure(b);
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(pa->size(), QSize(30, 20));
    EXPECT_EQ(pb->size(), QSize(50, 40));
    // Each picture is handed out once.
    EXPECT_FALSE(Enclosure::fetchEnclosure(a).has_value());
    EXPECT_FALSE(Enclosure::fetchEnclosure(b).has_value());
}

// For each state before the re-encode ends, a restart loses the in-memory picture. startUpload on
// the reloaded message must then give OriginalMissing, a failed state that needs a redraw and
// stays the same across another startUpload and another restart.
TEST_F(PhotoUpload, AfterARestartStatesBeforeTheReencodeEndMissing) {
    for (int32_t state : {int32_t(MsgStateNew), int32_t(MsgStateGenOriginal), int32_t(MsgStateGenOriginalFailed)}) {
        SCOPED_TRACE(state);
        VxMessage* m = VxMessage::createOneMsgByImage(picture(40, 30), VxMessage::photoNameForNow());
        m->setCurrentState(state);
        const int64_t id = m->objectID();
        const QString name = m->enclosure()->localPath();
        CoredataMgr::shareCoreDataMgr()->save();
        // The end of the process takes the pending pictures with it.
        ASSERT_TRUE(Enclosure::fetchEnclosure(name).has_value());
        // After the restart, messageWithID below returns an object loaded from the saved rows.
        StoreTestProfile::restart();

        VxMessage* loaded = CoredataMgr::shareCoreDataMgr()->messageWithID(id);
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->currentState(), state);
        // A view height clears needRedraw, so the true value checked below has to come from
        // startUpload.
        loaded->setLastHeightForView(10.0);
        loaded->startUpload();
        EXPECT_EQ(loaded->currentState(), MsgStateOriginalMissing);
        EXPECT_TRUE(loaded->originalImageMiss());
        EXPECT_TRUE(loaded->uploadFailed());
        EXPECT_TRUE(loaded->needRedraw());
        EXPECT_FALSE(loaded->enclosure()->isGeneratingOriginalImage());
        loaded->startUpload();  // -202 is final
        EXPECT_EQ(loaded->currentState(), MsgStateOriginalMissing);
        // Waits for the deferred save of the new state; a restart before it would drop the change.
        ASSERT_TRUE(TestSupport::waitUntil([loaded] { return !loaded->hasChanges(); }));
        StoreTestProfile::restart();
        EXPECT_EQ(CoredataMgr::shareCoreDataMgr()->messageWithID(id)->currentState(), MsgStateOriginalMissing);
    }
}

// A full run against FakeUploadHost: re-encode, thumbnail and upload all succeed, but the reply
// has no hash, so the message ends in UploadFileFailed. A retry answered with a hash reaches
// CommitFailed, because ServiceHost still points at port 1.
TEST_F(PhotoUpload, ReencodeThumbnailAndUploadThenAReplyWithoutHashFails) {
    FakeUploadHost host;
    AppConfig::setOverride(AppConfig::Key::UploadHost, host.host());
    const QString name = freshPhotoName();
    VxMessage* m = VxMessage::createOneMsgByImage(picture(1200, 900), name);
    Enclosure* e = m->enclosure();
    m->startUpload();
    // The state moves at once, before the background job has run.
    EXPECT_EQ(m->currentState(), MsgStateGenOriginal);
    m->startUpload();  // harmless while the job runs
    EXPECT_TRUE(e->isGeneratingOriginalImage());
    ASSERT_TRUE(waitForState(m, MsgStateUploadFileFailed));

    const QString original = PathMgr::getEnclosureAbusolutePath(e->localPath());
    ASSERT_TRUE(QFileInfo::exists(original));
    // fileSize must equal the re-encoded file on disk, not the source image.
    EXPECT_EQ(e->fileSize(), QFileInfo(original).size());
    EXPECT_EQ(QImageReader(original).size(), QSize(1200, 900));
    EXPECT_EQ(e->thumbLocalPath(), "thumb" + name);
    // The 1200x900 source gives a 300x200 thumbnail, a different aspect from the original's.
    EXPECT_EQ(QImageReader(e->absuloteThumbPath()).size(), QSize(300, 200));
    EXPECT_TRUE(e->filehash().isNull());
    EXPECT_TRUE(e->url().isEmpty());
    // The failed reply sets progress back to zero.
    EXPECT_EQ(e->uploadProgress(), 0.0f);
    EXPECT_TRUE(m->uploadFailed());

    auto uploads = host.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].filename, name.toStdString());
    // The upload sends "1" in the mobile part.
    EXPECT_EQ(uploads[0].mobile, "1");
    EXPECT_EQ(uploads[0].attachName, name.toStdString());
    EXPECT_EQ(uploads[0].attachType, "image/jpeg");
    QFile file(original);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The attachment sent is the re-encoded file, byte for byte.
    EXPECT_EQ(QByteArray::fromStdString(uploads[0].attachData), file.readAll());

    // The retry uploads again from the file on disk (the picture itself is gone by now); with a hash
    // in the reply it goes on to the commit, which cannot reach the service here.
    host.setAnswerWithHash(true);
    // Kept so that the check below shows the retry did not rewrite the thumbnail.
    const QDateTime thumbTime = QFileInfo(e->absuloteThumbPath()).lastModified();
    m->startUpload();
    // The retry starts at UploadFile, skipping the re-encode and thumbnail steps.
    EXPECT_EQ(m->currentState(), MsgStateUploadFile);
    ASSERT_TRUE(waitForState(m, MsgStateCommitFailed));
    EXPECT_EQ(host.uploads().size(), 2u);
    EXPECT_EQ(e->filehash(), QStringLiteral("abc123"));
    EXPECT_EQ(e->url(), QStringLiteral("http://files/abc123/p.jpg"));
    EXPECT_EQ(QFileInfo(e->absuloteThumbPath()).lastModified(), thumbTime);
    // Still a phone-made id after the commit failed.
    EXPECT_TRUE(VxMessage::isPhoneMadeMsgID(m->msgID())) << m->msgID();
}

// A folder at the thumbnail path makes thumbnail writing fail: the message shows
// genThumbFailedText and nothing is uploaded. Once the folder is gone, a retry starts at GenThumb
// and goes on to the upload.
TEST_F(PhotoUpload, ThumbnailFailureShowsTheStorageTextAndARetryRedoesOnlyTheThumbnail) {
    FakeUploadHost host;
    AppConfig::setOverride(AppConfig::Key::UploadHost, host.host());
    const QString name = freshPhotoName();
    VxMessage* m = VxMessage::createOneMsgByImage(picture(800, 600), name);
    Enclosure* e = m->enclosure();
    // A folder where the thumbnail file should go: writing it fails like a full disk.
    const QString blocker = PathMgr::getThumbAbusolutePath(PathMgr::uploadThumbFileName(e->fileName()));
    ASSERT_TRUE(QDir().mkpath(blocker));
    m->startUpload();
    ASSERT_TRUE(waitForState(m, MsgStateGenThumbFailed));
    EXPECT_EQ(m->content(), Enclosure::genThumbFailedText());
    // The thumbnail path stays null until a thumbnail is written.
    EXPECT_TRUE(e->thumbLocalPath().isNull());
    EXPECT_TRUE(host.uploads().empty());

    ASSERT_TRUE(QDir(blocker).removeRecursively());
    m->startUpload();
    // The retry resumes at GenThumb rather than at GenOriginal.
    EXPECT_EQ(m->currentState(), MsgStateGenThumb);
    ASSERT_TRUE(waitForState(m, MsgStateUploadFileFailed));
    EXPECT_EQ(e->thumbLocalPath(), "thumb" + name);
    EXPECT_EQ(host.uploads().size(), 1u);
}

// Checks the members SendMsgOperation builds for the commit. permitcode is empty for a null or
// empty code and is the 32-character MD5 otherwise. fileurl and filename are enciphered, and the
// request built from them goes to /intf.php with method, devid and _sign but no rtick.
TEST_F(PhotoUpload, CommitMembersCarryTheDigestAndEncipheredFields) {
    // A name outside ASCII, enciphered as UTF-8.
    const QString name = QStringLiteral("名字 ") + freshPhotoName();
    VxMessage* m = VxMessage::createOneMsgByImage(picture(20, 20), name);
    Enclosure* e = m->enclosure();
    e->setFilehash("f00d");
    e->setUrl("http://files/f00d/名字 1.jpg");
    e->setFileSize(12345);
    SendMsgOperation op;
    op.setMsg(m);

    struct Case {
        QString permit;
        QString expected;
    };
    // Null and empty permit codes both give an empty member; only a real code is hashed.
    const Case cases[] = {{QString(), QString("")},
                          {QString(""), QString("")},
                          {QStringLiteral("secret1"), Tools::MD5Encode(QStringLiteral("secret1"))}};
    for (const Case& c : cases) {
        User::defaultUser()->setPermitcode(c.permit);
        const ParameterSet members = op.sendMsgMembers();
        EXPECT_EQ(members.at("permitcode"), c.expected);
    }
    EXPECT_EQ(Tools::MD5Encode(QStringLiteral("secret1")).size(), 32);
    const ParameterSet members = op.sendMsgMembers();
    EXPECT_EQ(members.at("toid"), QStringLiteral("88880001"));
    EXPECT_EQ(members.at("fromid"), QStringLiteral("88880001"));
    EXPECT_EQ(members.at("isupload"), QStringLiteral("1"));
    EXPECT_EQ(members.at("hasattach"), QStringLiteral("1"));
    EXPECT_EQ(members.at("filehash"), QStringLiteral("f00d"));
    // decryptField reverses the field cipher, so these checks also cover the UTF-8 round trip of
    // the non-ASCII url and name.
    EXPECT_EQ(RequestGenerator::decryptField(members.at("fileurl")), QStringLiteral("http://files/f00d/名字 1.jpg"));
    EXPECT_EQ(RequestGenerator::decryptField(members.at("filename")), name);
    EXPECT_EQ(members.at("filetype"), QStringLiteral("image/jpeg"));
    EXPECT_EQ(members.at("filesize"), QStringLiteral("12345"));
    EXPECT_TRUE(members.at("content").isEmpty());
    EXPECT_EQ(members.at("flag"), QStringLiteral("1"));
    EXPECT_EQ(members.count("rtick"), 0u);

    // The signed request: the method, no nonce, the common members.
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("127.0.0.1:9"));
    std::unique_ptr<HTTPRequest> request = op.genRequest();
    ASSERT_NE(request, nullptr);
    const QUrlQuery query(request->url());
    EXPECT_EQ(query.queryItemValue("method"), QStringLiteral("Main.sendMsg"));
    EXPECT_FALSE(query.hasQueryItem("rtick"));
    EXPECT_TRUE(query.hasQueryItem("devid"));
    EXPECT_TRUE(query.hasQueryItem("_sign"));
    EXPECT_EQ(request->url().path(), QStringLiteral("/intf.php"));
}

// The success text is three lines, with the web address override on the middle one.
TEST_F(PhotoUpload, SuccessTextHasThreeLinesWithTheWebAddress) {
    AppConfig::setOverride(AppConfig::Key::WebAddress, QStringLiteral("http://drop.example:8080"));
    const QStringList lines = VxMessage::uploadSucceededText().split('\n');
    // Cleared before the assertions, since a failing ASSERT would leave the test early with the
    // override still set.
    AppConfig::setOverride(AppConfig::Key::WebAddress, QString());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("照片上传成功！您可以通过电脑访问:"));
    EXPECT_EQ(lines[1], QStringLiteral("http://drop.example:8080"));
    EXPECT_EQ(lines[2], QStringLiteral("点击右上角的\"手机上传照片\"查看"));
}

// Deleting a message while its 3000x2000 re-encode is queued or running must free the enclosure.
// Once the CPU queue drains, no file may remain at the original path or in the enclosure cache.
TEST_F(PhotoUpload, DeletingDuringTheReencodeLeavesNoFileAndNoLateCompletion) {
    VxMessage* m = VxMessage::createOneMsgByImage(picture(3000, 2000), freshPhotoName());
    // A QPointer turns null when the enclosure is destroyed, which the wait below detects.
    QPointer<Enclosure> e = m->enclosure();
    const QString original = PathMgr::getEnclosureAbusolutePath(e->localPath());
    m->startUpload();
    ASSERT_TRUE(e->isGeneratingOriginalImage());
    m->deleteLocalMsg();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return e.isNull(); }));
    // The job may have been running already: it must not leave its file behind when it ends.
    NetworkManager::sharedManager()->queueForCPU()->waitUntilAllOperationsAreFinished();
    // Also polls operationCount; its result is not asserted, so a timeout still leads on to the
    // file checks.
    TestSupport::waitUntil([] { return NetworkManager::sharedManager()->queueForCPU()->operationCount() == 0; });
    EXPECT_FALSE(QFileInfo::exists(original));
    EXPECT_TRUE(QDir(PathMgr::getEnclosureCachePath()).entryList(QDir::Files).isEmpty());
}


// Counts into memory it does not own, so a call after its death is seen.
class CountingProgress : public QObject {
    Q_OBJECT
public:
    // Holds a reference to the test's counter, which outlives this object.
    explicit CountingProgress(int& calls) : calls_(calls) {}
public slots:
    // Connected as the progress slot; only the number of calls matters.
    void setProgress(float) { ++calls_; }

private:
    int& calls_;
};

// Deleting the progress receiver during a held upload must keep every later update, including the
// reset to zero on the failed reply, from reaching it.
TEST_F(PhotoUpload, AProgressReceiverDestroyedDuringTheUploadIsNeverCalledAgain) {
    FakeUploadHost host;
    // Holding the reply keeps the upload in flight until the receiver has been deleted.
    host.hold();
    AppConfig::setOverride(AppConfig::Key::UploadHost, host.host());
    VxMessage* m = VxMessage::createOneMsgByImage(picture(600, 400), freshPhotoName());
    Enclosure* e = m->enclosure();
    int calls = 0;
    auto* receiver = new CountingProgress(calls);
    e->setUploadEnclosureProgressDelegate(receiver);
    m->startUpload();
    // The upload reached the host and the receiver heard its progress; then it goes away without
    // detaching, and the failed reply (no hash) resets the progress to nobody.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return host.uploads().size() == 1 && calls > 0; }, std::chrono::seconds(90)));
    delete receiver;
    // calls lives on the test's stack, so a call after the delete would still change it and fail
    // the last check.
    const int callsAtDeath = calls;
    host.release();
    ASSERT_TRUE(waitForState(m, MsgStateUploadFileFailed));
    EXPECT_EQ(e->uploadProgress(), 0.0f);
    EXPECT_EQ(calls, callsAtDeath);
}

}  // namespace

#include "photo_upload_pipeline_test.moc"

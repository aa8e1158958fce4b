// A photo taken on the phone, all the way to the web side of the reference service (a child
// process on a free loopback port), including the failures that leave it half way and the retries
// that continue from the step that failed.
#include "lib/json/JsonValue.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "service/RegistDeviceOperation.h"
#include "service/ServiceHooks.h"
#include "service/UpdatePermitOperation.h"
#include "support/ReferenceServiceProcess.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <vector>

#include <gtest/gtest.h>

namespace {

// Collects every progress value it is handed, in arrival order, so a test can check both that
// progress was reported at all and that the last value reached 1.
class ProgressRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<float> values;
public slots:
    void setProgress(float progress) { values.push_back(progress); }
};

// Counts finished registrations in done (each success or failure adds one), so a wait can stop on
// the first answer; ok turns true only on success and is never reset.
struct Registration : QObject, RegistDeviceOperationDelegate {
    int done = 0;
    bool ok = false;
    void registDeviceSucceed() override { ++done, ok = true; }
    void registDeviceFailed(const OptionalError&) override { ++done; }
};

// Same pattern as Registration for the password change: done counts answers of either kind, ok
// records only a success.
struct PermitChange : QObject, UpdatePermitOperationDelegate {
    int done = 0;
    bool ok = false;
    void updatePermitSucceed() override { ++done, ok = true; }
    void updatePermitFailed(const OptionalError&) override { ++done; }
};

// A 1600 by 1200 picture, left half red and right half blue, so the re-encoded upload and its
// thumbnail are not blank; the painter is ended before the image is copied out.
OrientedImage photo() {
    QImage image(1600, 1200, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 800, 1200, QColor(200, 30, 30));
    painter.fillRect(800, 0, 800, 1200, QColor(30, 30, 200));
    painter.end();
    return OrientedImage(image, OrientedImage::Up);
}

// An unreadable file gives an empty array, which then fails any comparison against a non-empty
// download.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Polls the message's state for up to 120 seconds and answers false on timeout, so callers can
// fail with the last state they saw.
bool waitForState(VxMessage* m, int32_t state) {
    return TestSupport::waitUntil([m, state] { return m->currentState() == state; }, std::chrono::seconds(120));
}

class PhotoPipeline : public ::testing::Test {
protected:
    // Each test starts from a fresh temporary profile and store, with both hosts pointed at the
    // child service, and a device registered against it; without a registered user there is no
    // toid to list photos for.
    void SetUp() override {
        ASSERT_NE(service.port(), 0) << "the reference service did not start";
        registerServiceHooks();
        profile = TestSupport::makeTempDir(QStringLiteral("parcelo-e2e-profile"));
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(profile);
        useService(AppConfig::Key::ServiceHost);
        useService(AppConfig::Key::UploadHost);
        // The trailing slash is part of the web address; expectDelivered then finds the service's
        // base URL inside the message text.
        AppConfig::setOverride(AppConfig::Key::WebAddress, service.baseUrl() + "/");

        Registration registration;
        RegistDeviceOperation::sharedOperation()->setDelegate(&registration);
        ASSERT_TRUE(RegistDeviceOperation::sharedOperation()->asynStartOperation());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return registration.done > 0; }, std::chrono::seconds(60)));
        // The delegate is a local of this method, so it is detached before it goes out of scope.
        RegistDeviceOperation::sharedOperation()->setDelegate(nullptr);
        ASSERT_TRUE(registration.ok);
        toid = User::defaultUser()->toid();
        ASSERT_FALSE(toid.isEmpty());
        // Persists the registered account so later store resets still find it.
        User::defaultUser()->saveUpdate();
    }
    // Undoes SetUp in reverse: the store first, then the profile root, then every host override
    // (an empty string clears it).
    void TearDown() override {
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(QString());
        for (auto key : {AppConfig::Key::ServiceHost, AppConfig::Key::UploadHost, AppConfig::Key::WebAddress})
            AppConfig::setOverride(key, QString());
    }
    void useService(AppConfig::Key key) { AppConfig::setOverride(key, service.host()); }
    // Nothing listens on port 1 of the loopback.
    static void useNowhere(AppConfig::Key key) { AppConfig::setOverride(key, QStringLiteral("127.0.0.1:1")); }

    // Checks both ends of a delivered photo: the phone's record (final state, service-assigned id
    // replacing the phone-made one, enclosure URLs and hash, local copies kept) and the service's
    // list for this account, which must hold exactly this one photo with byte-identical contents
    // and a thumbnail that decodes as an image.
    void expectDelivered(VxMessage* m, const QString& password = QString()) {
        EXPECT_EQ(m->currentState(), MsgStateNormal);
        EXPECT_FALSE(m->needUpload());
        EXPECT_EQ(m->content(), VxMessage::uploadSucceededText());
        EXPECT_TRUE(m->content().contains(service.baseUrl()));
        EXPECT_FALSE(VxMessage::isPhoneMadeMsgID(m->msgID()));
        EXPECT_GT(m->msgID(), 0);
        Enclosure* e = m->enclosure();
        EXPECT_FALSE(e->url().isEmpty());
        EXPECT_FALSE(e->shorturl().isEmpty());
        EXPECT_FALSE(e->thumburl().isEmpty());
        EXPECT_FALSE(e->filehash().isEmpty());
        // The phone keeps its copy and thumbnail.
        EXPECT_TRUE(PathMgr::enclosureExist(e->localPath()));
        EXPECT_TRUE(PathMgr::thumbExist(e->thumbLocalPath()));

        // The password must match the one the service holds for the account, or the list is not
        // the one being checked.
        const JsonValue list = service.photos(toid, password);
        ASSERT_EQ(list.size(), 1u);
        const JsonValue shown = list.at(0);
        EXPECT_EQ(shown["filename"].toText(), e->fileName());
        EXPECT_EQ(shown["msgid"].toInt64(), m->msgID());
        EXPECT_EQ(service.get(shown["fileurl"].toText()), fileBytes(e->absuloteLocalPath()));
        const QString thumb = shown["filethumb"].toText();
        ASSERT_FALSE(thumb.isEmpty());
        QImage thumbnail;
        EXPECT_TRUE(thumbnail.loadFromData(service.get(thumb)));
        EXPECT_FALSE(thumbnail.isNull());
    }

    ReferenceServiceProcess service;
    QString profile;
    QString toid;
};

TEST_F(PhotoPipeline, PhotoReachesTheWebSideWithItsThumbnail) {
    // Creating the message only stores it; nothing is sent until startUpload.
    VxMessage* m = VxMessage::createOneMsgByImage(photo(), VxMessage::photoNameForNow());
    ProgressRecorder progress;
    // Attached before the upload request exists: the attachment hands it on when it starts.
    m->enclosure()->setUploadEnclosureProgressDelegate(&progress);
    m->startUpload();
    ASSERT_TRUE(waitForState(m, MsgStateNormal)) << m->currentState();
    expectDelivered(m);
    // At least one report must have arrived and the last must be exactly 1, the same value the
    // enclosure keeps afterwards.
    ASSERT_FALSE(progress.values.empty());
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
    EXPECT_FLOAT_EQ(m->enclosure()->uploadProgress(), 1.0f);
    EXPECT_GT(m->enclosure()->fileSize(), 0);

    // What the store wrote survives a restart.
    const int64_t id = m->objectID();
    const int64_t msgID = m->msgID();
    // The store writes asynchronously; resetting before the changes are written would lose them
    // and make the reload test meaningless.
    ASSERT_TRUE(TestSupport::waitUntil([m] { return !m->hasChanges(); }));
    CoredataMgr::resetShared();
    // Looked up by the store's own object id, since the reset dropped every in-memory record.
    VxMessage* loaded = CoredataMgr::shareCoreDataMgr()->messageWithID(id);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->currentState(), MsgStateNormal);
    EXPECT_EQ(loaded->msgID(), msgID);
    EXPECT_EQ(loaded->content(), VxMessage::uploadSucceededText());
}

TEST_F(PhotoPipeline, FailedUploadIsRetriedFromTheUpload) {
    // Only the upload host is unreachable, so the message gets past the re-encode and stops at the
    // file upload.
    useNowhere(AppConfig::Key::UploadHost);
    VxMessage* m = VxMessage::createOneMsgByImage(photo(), VxMessage::photoNameForNow());
    m->startUpload();
    ASSERT_TRUE(waitForState(m, MsgStateUploadFileFailed));
    EXPECT_TRUE(m->uploadFailed());
    // A null hash shows the service never accepted the file.
    EXPECT_TRUE(m->enclosure()->filehash().isNull());
    EXPECT_EQ(service.photos(toid, QString()).size(), 0u);
    const QString thumb = m->enclosure()->thumbLocalPath();

    // The picture itself was used up by the first re-encode: only a retry that starts at the
    // upload can succeed.
    useService(AppConfig::Key::UploadHost);
    m->startUpload();
    // The retry switches state synchronously, before any network answer, straight to the upload
    // step.
    EXPECT_EQ(m->currentState(), MsgStateUploadFile);
    ASSERT_TRUE(waitForState(m, MsgStateNormal)) << m->currentState();
    // The unchanged thumbnail path shows the retry did not regenerate anything.
    EXPECT_EQ(m->enclosure()->thumbLocalPath(), thumb);
    expectDelivered(m);
}

TEST_F(PhotoPipeline, FailedCommitIsRetriedFromTheCommit) {
    // The upload host still works, so the file reaches the service and only the commit that makes
    // it a message fails.
    useNowhere(AppConfig::Key::ServiceHost);
    VxMessage* m = VxMessage::createOneMsgByImage(photo(), VxMessage::photoNameForNow());
    m->startUpload();
    ASSERT_TRUE(waitForState(m, MsgStateCommitFailed));
    EXPECT_TRUE(m->uploadFailed());
    const QString hash = m->enclosure()->filehash();
    EXPECT_FALSE(hash.isEmpty());
    // Until a commit succeeds the message keeps the id the phone made for it.
    EXPECT_TRUE(VxMessage::isPhoneMadeMsgID(m->msgID()));
    EXPECT_EQ(service.photos(toid, QString()).size(), 0u);

    useService(AppConfig::Key::ServiceHost);
    m->startUpload();
    // The retry skips the upload and resumes at the commit, reusing the hash checked below.
    EXPECT_EQ(m->currentState(), MsgStateCommit);
    ASSERT_TRUE(waitForState(m, MsgStateNormal)) << m->currentState();
    EXPECT_EQ(m->enclosure()->filehash(), hash);
    expectDelivered(m);
}

TEST_F(PhotoPipeline, WrongSendPasswordRefreshesTheAccountAndTheRetrySucceeds) {
    PermitChange change;
    // Sets the account's send password on the service, waiting up to 60 seconds for an answer; the
    // delegate is a local and is detached afterwards.
    UpdatePermitOperation::shareOperation()->setDelegate(&change);
    UpdatePermitOperation::shareOperation()->setPermitCode(QStringLiteral("secret123"));
    ASSERT_TRUE(UpdatePermitOperation::shareOperation()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return change.done > 0; }, std::chrono::seconds(60)));
    UpdatePermitOperation::shareOperation()->setDelegate(nullptr);
    ASSERT_TRUE(change.ok);
    // The phone's copy of the password went stale (changed elsewhere).
    User::defaultUser()->setPermitcode(QStringLiteral("stale4567"));

    VxMessage* m = VxMessage::createOneMsgByImage(photo(), VxMessage::photoNameForNow());
    m->startUpload();
    ASSERT_TRUE(waitForState(m, MsgStateCommitFailed));
    // 106 fetched the account data again, so the retry carries the service's password.
    ASSERT_TRUE(TestSupport::waitUntil([] { return User::defaultUser()->permitcode() == "secret123"; },
                                       std::chrono::seconds(60)));
    // The failed commit must not have left a photo behind, even when listed with the right
    // password.
    EXPECT_EQ(service.photos(toid, QStringLiteral("secret123")).size(), 0u);

    m->startUpload();
    ASSERT_TRUE(waitForState(m, MsgStateNormal)) << m->currentState();
    expectDelivered(m, QStringLiteral("secret123"));
}

TEST_F(PhotoPipeline, KilledDuringTheReencodeEndsMissingAndNeverUploads) {
    VxMessage* m = VxMessage::createOneMsgByImage(photo(), VxMessage::photoNameForNow());
    // The first step is synchronous: right after startUpload the message is already re-encoding.
    m->startUpload();
    ASSERT_EQ(m->currentState(), MsgStateGenOriginal);
    const int64_t id = m->objectID();
    // Saved mid re-encode, so the stored record carries that unfinished state across the reset.
    CoredataMgr::shareCoreDataMgr()->save();
    // The process ends: the store and its records go, the pending picture with them.
    CoredataMgr::resetShared();

    VxMessage* loaded = CoredataMgr::shareCoreDataMgr()->messageWithID(id);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->currentState(), MsgStateGenOriginal);
    loaded->startUpload();
    // The picture to re-encode lived only in memory, so a restarted message cannot continue and
    // ends in a failed state instead of uploading.
    EXPECT_EQ(loaded->currentState(), MsgStateOriginalMissing);
    EXPECT_TRUE(loaded->uploadFailed());
    // A second start keeps the same state and still creates neither the re-encode, the upload
    // operation nor the send operation.
    loaded->startUpload();
    EXPECT_EQ(loaded->currentState(), MsgStateOriginalMissing);
    EXPECT_FALSE(loaded->enclosure()->isGeneratingOriginalImage());
    EXPECT_EQ(loaded->enclosure()->uploadEnclosureOperation(), nullptr);
    EXPECT_EQ(loaded->sendMsgOperation(), nullptr);
    EXPECT_EQ(service.photos(toid, QString()).size(), 0u);
}

// Photos made within one millisecond, and after a restart, each get an id of their own, above every
// service id, the newest first in the list, so `get ID` and the list can always name one.
TEST_F(PhotoPipeline, EveryPhoneMadeMessageHasItsOwnIdNewestFirst) {
    // Three messages made back to back, likely within one clock tick, must still get distinct ids.
    std::vector<VxMessage*> made;
    for (int i = 0; i < 3; ++i) made.push_back(VxMessage::createOneMsgByImage(photo(), VxMessage::photoNameForNow()));
    CoredataMgr::shareCoreDataMgr()->save();
    CoredataMgr::resetShared();
    // Made after the reset, so its id must still be above every id saved before it.
    VxMessage* later = VxMessage::createOneMsgByImage(photo(), VxMessage::photoNameForNow());
    FetchedResultsController* list = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    ASSERT_EQ(list->numberOfObjects(), 4);
    std::vector<int64_t> ids;
    // The list is expected newest first, so index 0 is the message made last.
    for (int i = 0; i < 4; ++i) ids.push_back(list->objectAtIndex(i)->msgID());
    EXPECT_EQ(ids[0], later->msgID());
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(VxMessage::isPhoneMadeMsgID(ids[i])) << ids[i];
        if (i > 0) {
            EXPECT_GT(ids[i - 1], ids[i]);
        }
    }
    // A value this large stands for a service id and must not count as phone-made.
    EXPECT_FALSE(VxMessage::isPhoneMadeMsgID(int64_t{1} << 53));
}

}  // namespace

#include "photo_pipeline_test.moc"

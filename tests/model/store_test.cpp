/*
 * Tests the message store: the default User record, messages built from JSON records, the
 * pending-deletion log, deferred and failing saves, schema migration and failures when opening the
 * file. Each test takes a StoreTestProfile and inserts objects through the model classes. It then
 * checks the SQLite file directly through SqliteProbe and, after StoreTestProfile::restart(),
 * through a freshly loaded store. The crash tests run this same binary as a child through
 * startChild with PARCELO_STORE_CHILD_ROOT set; the StoreChild tests skip unless that variable is
 * present, and the parent checks the file once the child has exited or been killed.
 */
#include "model/CoredataMgr.h"
#include "model/DeletedMsgLog.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppPaths.h"
#include "platform/DeviceIdentity.h"
#include "support/SqliteProbe.h"
#include "support/SignalCounter.h"
#include "support/StoreTestProfile.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Shorthand for the shared store that every test here goes through.
CoredataMgr* store() { return CoredataMgr::shareCoreDataMgr(); }

// Maps a null QString to "<absent>" so that an absent value and an empty text print differently
// when a check fails.
std::string absentOr(const QString& text) { return text.isNull() ? "<absent>" : text.toStdString(); }
// A nullptr expectation means the value must be absent, matching what absentOr gives for a null
// QString.
std::string expected(const char* text) { return text ? std::string(text) : "<absent>"; }

// ---------------------------------------------------------------------------------------------
// Account record

TEST(User, DefaultUserIsCreatedOnceAndKept) {
    // No User exists until the first defaultUser() call creates one. Later calls return the same
    // object, and the table holds one row both before and after a restart.
    StoreTestProfile profile;
    EXPECT_EQ(User::getDefaultUser(), nullptr);
    User* user = User::defaultUser();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(User::defaultUser(), user);
    // The row is already in the file, written when defaultUser created the user, before any
    // explicit save.
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM User"), 1);
    user->setToid("1000");
    user->setTokey("mykey");
    user->setLastmsgid(77);
    user->saveUpdate();

    StoreTestProfile::restart();
    User* again = User::defaultUser();
    EXPECT_EQ(again->toid(), "1000");
    // shareID returns tokey when it is set and falls back to toid once tokey is null, as checked
    // at the end.
    EXPECT_EQ(again->shareID(), "mykey");
    EXPECT_EQ(again->lastmsgid(), 77);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM User"), 1);
    again->setTokey(QString());
    EXPECT_EQ(again->shareID(), "1000");
}

// getDevID derives the id from the upper-cased hardware address in ORVIX_PARCELO_HWADDR and
// upper-cases the result. It only marks the user changed; the next save stores the id, and after a
// restart the stored value comes back.
TEST(User, DevIdIsTheUpperCaseDeviceIdentifierAndIsStoredByTheNextSave) {
    StoreTestProfile profile;
    qputenv("ORVIX_PARCELO_HWADDR", "0a:1b:2c:3d:4e:5f");
    User* user = User::defaultUser();
    EXPECT_TRUE(user->devid().isNull());
    QString devid = user->getDevID();
    // Unset right after the derivation, so later tests do not see the fixed address.
    qunsetenv("ORVIX_PARCELO_HWADDR");
    EXPECT_EQ(devid, DeviceIdentity::uniqueGlobalDeviceIdentifier(QStringLiteral("0A:1B:2C:3D:4E:5F")).toUpper());
    EXPECT_EQ(devid, devid.toUpper());
    EXPECT_EQ(devid.size(), 32);
    // getDevID changed the user in memory without saving it.
    EXPECT_TRUE(user->hasChanges());
    user->saveUpdate();
    StoreTestProfile::restart();
    EXPECT_EQ(User::defaultUser()->devid(), devid);
    EXPECT_EQ(User::defaultUser()->getDevID(), devid);  // no second derivation once stored
}

// setNewToken leaves the user unchanged, and newToken comes back null after a restart while the
// saved token persists.
TEST(User, NewTokenIsNeverStored) {
    StoreTestProfile profile;
    User::defaultUser()->setNewToken("pending-token");
    EXPECT_FALSE(User::defaultUser()->hasChanges());
    User::defaultUser()->setToken("accepted");
    User::defaultUser()->saveUpdate();
    StoreTestProfile::restart();
    EXPECT_TRUE(User::defaultUser()->newToken().isNull());
    EXPECT_EQ(User::defaultUser()->token(), "accepted");
}

// ---------------------------------------------------------------------------------------------
// Messages from JSON records

struct JsonCase {
    // Printed through SCOPED_TRACE, so a failure names its case.
    const char* name;
    const char* json;
    int64_t msgID;
    const char* title;
    // nullptr wherever the member must read as absent after parsing.
    const char* content;
    const char* signature;
    double createTime;
    double updateTime;
    // When false, expectMatches stops here and the enclosure fields below are never checked.
    bool hasEnclosure;
    // Enclosure fields default to absent and 0, so cases without an attachment can leave them out.
    const char* url = nullptr;
    const char* thumburl = nullptr;
    const char* shorturl = nullptr;
    const char* filename = nullptr;
    const char* filetype = nullptr;
    int64_t fileSize = 0;
};

// The cases cover HTML entities decoded in content, empty members read as absent, and an empty
// fileurl meaning no attachment even when other file members are given. They also cover ids and
// times given as numbers or as texts, the largest int64 id, "42abc" reading as 42, and a NaN time
// reading as 0.
const JsonCase kJsonCases[] = {
    {"complete",
     R"({"msgid":"123","title":"标题","content":"a &amp; b &lt;3","signature":"小王","createtime":"1700000000",)"
     R"("updatetime":1700000100,"fileurl":"http://h/f.pdf","filethumb":"http://h/t.jpg",)"
     R"("fileshorturl":"http://s/x","filename":"f.pdf","filetype":"application/pdf","filesize":"2048"})",
     123, "标题", "a & b <3", "小王", 1700000000, 1700000100, true, "http://h/f.pdf", "http://h/t.jpg", "http://s/x",
     "f.pdf", "application/pdf", 2048},
    {"empty members are absent; empty fileurl means no attachment",
     R"({"msgid":"5","title":"","content":"","signature":"","fileurl":"","filename":"x.pdf","filesize":"99"})", 5,
     nullptr, nullptr, nullptr, 0, 0, false},
    {"missing members", R"({})", 0, nullptr, nullptr, nullptr, 0, 0, false},
    {"numbers instead of texts", R"({"msgid":9007199254740993,"createtime":1700000001,"updatetime":"1700000002"})",
     9007199254740993LL, nullptr, nullptr, nullptr, 1700000001, 1700000002, false},
    {"empty filesize reads 0, empty attachment members are absent",
     R"({"msgid":"1","fileurl":"http://h/a","filesize":"","filethumb":"","fileshorturl":"","filename":"","filetype":""})",
     1, nullptr, nullptr, nullptr, 0, 0, true, "http://h/a", nullptr, nullptr, nullptr, nullptr, 0},
    {"numeric filesize and largest id", R"({"msgid":"9223372036854775807","fileurl":"u","filesize":12345678901})",
     INT64_MAX, nullptr, nullptr, nullptr, 0, 0, true, "u", nullptr, nullptr, nullptr, nullptr, 12345678901LL},
    {"text with leading digits", R"({"msgid":"42abc","content":"&#20013;文"})", 42, nullptr, "中文", nullptr, 0, 0,
     false},
    {"a time that reads as NaN is no time", R"({"msgid":"7","createtime":"nan","updatetime":"nan"})", 7, nullptr,
     nullptr, nullptr, 0, 0, false},
};

// Used both right after insertion and after the reload, so every case must read the same before
// and after a restart.
void expectMatches(const JsonCase& c, VxMessage* m) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->msgID(), c.msgID);
    EXPECT_EQ(absentOr(m->title()), expected(c.title));
    EXPECT_EQ(absentOr(m->content()), expected(c.content));
    EXPECT_EQ(absentOr(m->signature()), expected(c.signature));
    EXPECT_EQ(m->createTime(), c.createTime);
    EXPECT_EQ(m->lastUpdateTime(), c.updateTime);
    // The toid comes from the default user, which the caller sets to 555 first.
    EXPECT_EQ(m->toid(), "555");
    // Messages from JSON start in state 0 and do not need upload.
    EXPECT_EQ(m->currentState(), 0);
    EXPECT_FALSE(m->needUpload());
    ASSERT_EQ(m->haveEnclosure(), c.hasEnclosure);
    if (!c.hasEnclosure) return;
    Enclosure* e = m->enclosure();
    EXPECT_EQ(e->message(), m);
    EXPECT_EQ(absentOr(e->url()), expected(c.url));
    EXPECT_EQ(absentOr(e->thumburl()), expected(c.thumburl));
    EXPECT_EQ(absentOr(e->shorturl()), expected(c.shorturl));
    EXPECT_EQ(absentOr(e->title()), expected(c.filename));
    EXPECT_EQ(absentOr(e->type()), expected(c.filetype));
    EXPECT_EQ(e->fileSize(), c.fileSize);
    // A received attachment has no local file.
    EXPECT_TRUE(e->localPath().isNull());
    // The enclosure is not marked for release.
    EXPECT_FALSE(e->willRelease());
}

// Inserts and checks each case, saves and counts the rows, then restarts and reloads each message
// by its objectID.
TEST(VxMessage, InsertFromJsonRecordsAndReadBack) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("555");
    std::vector<int64_t> ids;
    for (const JsonCase& c : kJsonCases) {
        VxMessage* m = VxMessage::insertMsgByJsonDic(parseJson(QString::fromUtf8(c.json)));
        expectMatches(c, m);
        ids.push_back(m->objectID());
        EXPECT_TRUE(m->isInserted());
    }
    ASSERT_TRUE(store()->save());
    // One Message row per case, including the empty record.
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message"), std::size(kJsonCases));
    // 3 Enclosure rows: the cases "complete", "empty filesize" and "numeric filesize" are the only
    // ones with hasEnclosure true.
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Enclosure"), 3);

    StoreTestProfile::restart();
    for (size_t i = 0; i < std::size(kJsonCases); ++i) {
        VxMessage* m = store()->messageWithID(ids[i]);
        expectMatches(kJsonCases[i], m);
        EXPECT_FALSE(m->hasChanges());
        EXPECT_EQ(store()->messageWithID(ids[i]), m);  // one object per row
    }
}

// shareContent puts a newline after non-empty content and adds an attachment line that shows
// fileshorturl when present and fileurl otherwise; with neither content nor attachment it is
// empty.
TEST(VxMessage, ShareContent) {
    StoreTestProfile profile;
    struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"msgid":"1"})", ""},
        {R"({"msgid":"1","content":""})", ""},
        {R"({"msgid":"1","content":"hello"})", "hello\n"},
        {R"({"msgid":"1","content":"hi","fileurl":"http://h/f","fileshorturl":"http://s/1"})", "hi\n附件地址:http://s/1"},
        {R"({"msgid":"1","fileurl":"http://h/f"})", "附件地址:http://h/f"},
    };
    // Each case gets its own message; the shared msgid 1 does not stop any of the inserts.
    for (const auto& c : cases) {
        VxMessage* m = VxMessage::insertMsgByJsonDic(parseJson(QString::fromUtf8(c.json)));
        EXPECT_EQ(m->shareContent().toStdString(), std::string(c.text)) << c.json;
    }
}

// needUpload holds for every state but Normal. uploadFailed holds for the four Failed states and
// for OriginalMissing, and originalImageMiss holds only for OriginalMissing.
TEST(VxMessage, DerivedUploadTests) {
    StoreTestProfile profile;
    VxMessage* m = store()->insertNewMessage();
    struct {
        int32_t state;
        bool needUpload, failed, missing;
    } cases[] = {
        {MsgStateNormal, false, false, false},          {MsgStateNew, true, false, false},
        {MsgStateGenOriginal, true, false, false},      {MsgStateGenOriginalFailed, true, true, false},
        {MsgStateOriginalMissing, true, true, true},    {MsgStateGenThumb, true, false, false},
        {MsgStateGenThumbFailed, true, true, false},    {MsgStateUploadFile, true, false, false},
        {MsgStateUploadFileFailed, true, true, false},  {MsgStateCommit, true, false, false},
        {MsgStateCommitFailed, true, true, false},
    };
    for (const auto& c : cases) {
        m->setCurrentState(c.state);
        EXPECT_EQ(m->needUpload(), c.needUpload) << c.state;
        EXPECT_EQ(m->uploadFailed(), c.failed) << c.state;
        EXPECT_EQ(m->originalImageMiss(), c.missing) << c.state;
    }
    // A new message needs a redraw until a view height is set; enableRedraw turns it back on.
    EXPECT_TRUE(m->needRedraw());
    m->setLastHeightForView(120.5);
    EXPECT_FALSE(m->needRedraw());
    m->enableRedraw();
    EXPECT_TRUE(m->needRedraw());
    EXPECT_FALSE(m->haveEnclosure());
}

// Several saveUpdate calls in one event-loop turn lead to exactly one contextDidSave, and that
// save carries each message's last state.
TEST(VxMessage, DeferredSaveCoalescesOneTurn) {
    StoreTestProfile profile;
    User::defaultUser();
    VxMessage* a = store()->insertNewMessage();
    VxMessage* b = store()->insertNewMessage();
    // Saved first, so the counter below sees only the deferred save.
    store()->save();
    // Counting starts after the explicit save, so that save is not counted.
    SignalCounter saves(store(), &CoredataMgr::contextDidSave);
    a->setCurrentState(MsgStateGenThumb);
    EXPECT_TRUE(a->saveUpdate());
    b->setCurrentState(MsgStateUploadFile);
    EXPECT_TRUE(b->saveUpdate());
    a->setCurrentState(MsgStateCommit);
    EXPECT_TRUE(a->saveUpdate());
    // Nothing is written before the loop turns.
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message WHERE currentState != 0"), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return saves.count() > 0; }));
    // An extra spin lets a second save show up if one were scheduled.
    TestSupport::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(saves.count(), 1);
    // a's row holds its last state, Commit, not the earlier GenThumb.
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT currentState FROM Message WHERE id = " +
                                                           QByteArray::number(qint64(a->objectID()))),
              MsgStateCommit);
    // Both a and b were written by that one save.
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message WHERE currentState != 0"), 2);
}

// Inserting a message or a deletion log entry from a thread other than the main one must abort
// with a message that names isMainThread.
TEST(VxMessage, InsertingOffTheMainThreadIsFatal) {
    // The threadsafe style re-runs the test binary for each death test, which suits statements
    // that start threads of their own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StoreTestProfile profile;
    User::defaultUser();
    EXPECT_DEATH(
        {
            std::thread worker([] { VxMessage::insertMsgByJsonDic(parseJson("{}")); });
            worker.join();
        },
        "isMainThread");
    EXPECT_DEATH(
        {
            std::thread worker([] { DeletedMsgLog::insertDeletedMsgLog(1); });
            worker.join();
        },
        "isMainThread");
}

// ---------------------------------------------------------------------------------------------
// Pending-deletion log

TEST(DeletedMsgLog, InsertQueryAndDelete) {
    // Entries are listed whether saved or not, the same id may appear twice, and deleteMyself
    // removes one entry and saves everything pending at once.
    StoreTestProfile profile;
    EXPECT_TRUE(DeletedMsgLog::getNewNeedDeletedMsgLogs().empty());
    DeletedMsgLog* a = DeletedMsgLog::insertDeletedMsgLog(7);
    DeletedMsgLog::insertDeletedMsgLog(9);
    DeletedMsgLog::insertDeletedMsgLog(9);  // the same id twice: two entries
    // Unsaved entries are part of the answer.
    EXPECT_EQ(DeletedMsgLog::getNewNeedDeletedMsgLogs().size(), 3u);
    // Nothing reaches the file before save.
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM DeletedMsgLog"), 0);
    store()->save();
    DeletedMsgLog::insertDeletedMsgLog(11);
    std::vector<DeletedMsgLog*> all = DeletedMsgLog::getNewNeedDeletedMsgLogs();
    ASSERT_EQ(all.size(), 4u);
    std::multiset<int64_t> ids;
    for (DeletedMsgLog* entry : all) ids.insert(entry->msgID());
    EXPECT_EQ(ids, (std::multiset<int64_t>{7, 9, 9, 11}));

    // deleteMyself saves at once, and with it everything else pending.
    a->deleteMyself();
    // 3 rows: this save wrote 7, 9, 9 and 11, minus the removed 7.
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM DeletedMsgLog"), 3);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM DeletedMsgLog WHERE msgID = 7"), 0);
    EXPECT_EQ(DeletedMsgLog::getNewNeedDeletedMsgLogs().size(), 3u);

    StoreTestProfile::restart();
    ids.clear();
    for (DeletedMsgLog* entry : DeletedMsgLog::getNewNeedDeletedMsgLogs()) ids.insert(entry->msgID());
    // After the restart only the saved entries return, with the duplicate 9 kept.
    EXPECT_EQ(ids, (std::multiset<int64_t>{9, 9, 11}));
}

TEST(DeletedMsgLog, DeletedEntryIsFreedAfterTheTurn) {
    // deleteMyself frees the entry later, not at once: it is still readable in the same turn and
    // gone afterwards.
    StoreTestProfile profile;
    QPointer<DeletedMsgLog> entry = DeletedMsgLog::insertDeletedMsgLog(3);
    store()->save();
    entry->deleteMyself();
    // Still usable by whoever is handling the deletion in this turn.
    ASSERT_FALSE(entry.isNull());
    EXPECT_EQ(entry->msgID(), 3);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return entry.isNull(); }));
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST(Store, FileIsOwnerOnly) {
    // With a umask of 0 nothing masks the group and other bits, so a 0600 mode shows the store
    // sets the mode itself.
    StoreTestProfile profile;
    // umask applies to the whole process, so it is put back as soon as the store file exists.
    mode_t previous = ::umask(0);
    User::defaultUser();
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(profile.storeFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

// A trigger refuses msgID 666 in the middle of a batch. The whole save must fail with nothing
// written and the changes kept; once the trigger is dropped, the same pending changes save in
// full.
TEST(Store, FailedSaveWritesNothingAndKeepsChangesPending) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("1");
    User::defaultUser()->saveUpdate();
    // A guard in the file refuses one row in the middle of the batch.
    ASSERT_TRUE(SqliteProbe::exec(profile.storeFile(),
                                  "CREATE TRIGGER refuse BEFORE INSERT ON Message WHEN new.msgID = 666"
                                  " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // Four messages, with the refused 666 between accepted ones, so a partial write would show up
    // as rows for 1 and 2.
    for (int id : {1, 2, 666, 4}) VxMessage::insertMsgByJsonDic(parseJson(QStringLiteral(R"({"msgid":%1})").arg(id)));
    DeletedMsgLog::insertDeletedMsgLog(1);
    User::defaultUser()->setLastmsgid(666);

    OptionalError error;
    // save reports failure both through its result and through the error out-parameter.
    EXPECT_FALSE(store()->save(&error));
    EXPECT_TRUE(error.has_value());
    EXPECT_TRUE(store()->hasChanges());
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message"), 0);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM DeletedMsgLog"), 0);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT lastmsgid FROM User"), -1);  // still absent

    ASSERT_TRUE(SqliteProbe::exec(profile.storeFile(), "DROP TRIGGER refuse"));
    EXPECT_TRUE(store()->save());
    EXPECT_FALSE(store()->hasChanges());
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message"), 4);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM DeletedMsgLog"), 1);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT lastmsgid FROM User"), 666);
    // The file stays consistent after the failed transaction.
    EXPECT_EQ(SqliteProbe::text(profile.storeFile(), "PRAGMA integrity_check"), "ok");
}

// Saved content survives a restart; a later edit and an unsaved insert do not, so the message
// count stays at 1.
TEST(Store, UnsavedChangesAreLostOnRestartSavedOnesKept) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("9");
    VxMessage* kept = VxMessage::insertMsgByJsonDic(parseJson(R"({"msgid":"1","content":"kept"})"));
    int64_t keptID = kept->objectID();
    store()->save();
    kept->setContent("changed but never saved");
    VxMessage::insertMsgByJsonDic(parseJson(R"({"msgid":"2"})"));
    StoreTestProfile::restart();
    EXPECT_EQ(store()->messageWithID(keptID)->content(), "kept");
    EXPECT_EQ(store()->frcForMessages()->numberOfObjects(), 1);
}

// The child half of the crash tests: only active when the parent starts this binary with
// PARCELO_STORE_CHILD_ROOT set.
TEST(StoreChild, ExitsBeforeSaving) {
    // Saves three plain messages, then queues five with attachments and five deletion entries, and
    // ends without saving them.
    QString root = qEnvironmentVariable("PARCELO_STORE_CHILD_ROOT");
    if (root.isEmpty()) GTEST_SKIP() << "runs as the child of Store.ProcessEndingBeforeSaveLeavesNoHalfBatch";
    AppPaths::setProfileRoot(root);
    User::defaultUser()->setToid("1");
    // The store file lives under the root the parent passed in, so the parent can read what this
    // process saved.
    for (int i = 0; i < 3; ++i) VxMessage::insertMsgByJsonDic(parseJson(QStringLiteral(R"({"msgid":%1})").arg(i)));
    store()->save();
    for (int i = 3; i < 8; ++i) {
        VxMessage::insertMsgByJsonDic(parseJson(QStringLiteral(R"({"msgid":%1,"fileurl":"u"})").arg(i)));
        DeletedMsgLog::insertDeletedMsgLog(i);
    }
    // _exit skips stdio flushing, so anything buffered is flushed here first to reach the parent.
    std::fflush(nullptr);
    ::_exit(7);
}

// Each batch adds 300 messages with attachments and 300 deletion entries, sets lastmsgid to the
// batch number and saves, then prints "saved N". The loop runs far longer than the parent waits,
// so it ends by being killed.
TEST(StoreChild, SavesBatchesUntilKilled) {
    QString root = qEnvironmentVariable("PARCELO_STORE_CHILD_ROOT");
    if (root.isEmpty()) GTEST_SKIP() << "runs as the child of Store.KillDuringSavesLeavesWholeBatches";
    AppPaths::setProfileRoot(root);
    User::defaultUser()->setToid("1");
    for (int batch = 0; batch < 100000; ++batch) {
        for (int i = 0; i < 300; ++i) {
            VxMessage* m = VxMessage::insertMsgByJsonDic(
                parseJson(QStringLiteral(R"({"msgid":%1,"title":"batch %2","fileurl":"u"})").arg(batch * 1000 + i).arg(batch)));
            (void)m;
            DeletedMsgLog::insertDeletedMsgLog(batch);
        }
        User::defaultUser()->setLastmsgid(batch);
        store()->save();
        // Printed only after save returns, so "saved 3" means batches 0 to 3 are on disk.
        std::printf("saved %d\n", batch);
        // Flushed at once so that the parent, reading a pipe, sees each line without delay.
        std::fflush(stdout);
    }
    ::_exit(0);
}

// Runs this same test binary with a gtest filter for one child test and the profile root in its
// environment; the caller owns the returned process.
QProcess* startChild(const QString& test, const QString& root) {
    auto* child = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PARCELO_STORE_CHILD_ROOT", root);
    child->setProcessEnvironment(env);
    child->setProgram(QCoreApplication::applicationFilePath());
    child->setArguments({"--gtest_filter=" + test});
    child->start();
    return child;
}

// The three saved messages survive, and nothing from the unsaved batch does: no enclosures, no
// deletion entries. Exit code 7 tells the child's deliberate end apart from a crash.
TEST(Store, ProcessEndingBeforeSaveLeavesNoHalfBatch) {
    StoreTestProfile profile;
    std::unique_ptr<QProcess> child(startChild("StoreChild.ExitsBeforeSaving", profile.root()));
    ASSERT_TRUE(child->waitForFinished(120000));
    ASSERT_EQ(child->exitStatus(), QProcess::NormalExit);
    // The child's stderr is shown if the exit code is wrong.
    ASSERT_EQ(child->exitCode(), 7) << child->readAllStandardError().toStdString();
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message"), 3);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Enclosure"), 0);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM DeletedMsgLog"), 0);
    EXPECT_EQ(store()->frcForMessages()->numberOfObjects(), 3);
}

TEST(Store, KillDuringSavesLeavesWholeBatches) {
    StoreTestProfile profile;
    std::unique_ptr<QProcess> child(startChild("StoreChild.SavesBatchesUntilKilled", profile.root()));
    QByteArray output;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            // The short wait keeps the loop polling while it collects whatever output is ready.
            child->waitForReadyRead(10);
            output += child->readAllStandardOutput();
            return output.contains("saved 3\n") || child->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(120)));
    // A child that stopped on its own fails the test: the kill has to land while it is still
    // saving.
    ASSERT_EQ(child->state(), QProcess::Running) << output.toStdString();
    child->kill();  // SIGKILL, most likely in the middle of a save
    ASSERT_TRUE(child->waitForFinished(30000));

    QString file = profile.storeFile();
    int64_t messages = SqliteProbe::scalar(file, "SELECT count(*) FROM Message");
    // Four saved batches of 300 messages give at least 1200 rows.
    EXPECT_GE(messages, 4 * 300);
    // A partly written batch would leave a count that is not a multiple of 300.
    EXPECT_EQ(messages % 300, 0);
    // Counts titles that do not appear exactly 300 times; any such title would mean a split batch.
    EXPECT_EQ(SqliteProbe::scalar(file, "SELECT count(*) FROM (SELECT title FROM Message GROUP BY title"
                                        " HAVING count(*) != 300)"),
              0);
    EXPECT_EQ(SqliteProbe::scalar(file, "SELECT count(*) FROM Enclosure"), messages);
    EXPECT_EQ(SqliteProbe::scalar(file, "SELECT count(*) FROM DeletedMsgLog"), messages);
    // lastmsgid is the number of the last saved batch, so with batches 0 to N saved, (N + 1) * 300
    // equals the message count; with five batches, lastmsgid is 4 and 5 * 300 = 1500.
    EXPECT_EQ(SqliteProbe::scalar(file, "SELECT lastmsgid + 1 FROM User") * 300, messages);
    EXPECT_EQ(SqliteProbe::text(file, "PRAGMA integrity_check"), "ok");
    // The store opens it, and its message count agrees with the rows.
    EXPECT_EQ(store()->frcForMessages()->numberOfObjects(), messages);
}

// ---------------------------------------------------------------------------------------------
// Opening

const char kStepOneSchema[] =
    "CREATE TABLE User(id INTEGER PRIMARY KEY, token TEXT, devid TEXT, permitcode TEXT, createtime REAL,"
    " lastmsgid INTEGER NOT NULL DEFAULT 0, tokey TEXT, toid TEXT);"
    "CREATE TABLE Message(id INTEGER PRIMARY KEY, title TEXT, content TEXT, msgID INTEGER NOT NULL DEFAULT 0,"
    " lastUpdateTime REAL NOT NULL DEFAULT 0, createTime REAL NOT NULL DEFAULT 0, toid TEXT, signature TEXT);"
    "CREATE TABLE Enclosure(id INTEGER PRIMARY KEY, message INTEGER, url TEXT, thumburl TEXT, thumbLocalPath TEXT,"
    " bigThumbLocalPath TEXT, title TEXT, type TEXT, shorturl TEXT, localPath TEXT,"
    " fileSize INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE DeletedMsgLog(id INTEGER PRIMARY KEY, msgID INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX Enclosure_message ON Enclosure(message);"
    "PRAGMA user_version = 1;";

// A file at user_version 1 opens, is upgraded in place to kSchemaVersion and keeps its rows. The
// attributes added by the upgrade start out absent and are stored from then on.
TEST(Store, MigratesAnOlderFileInPlace) {
    StoreTestProfile profile;
    ASSERT_TRUE(QDir().mkpath(profile.documents()));
    ASSERT_TRUE(SqliteProbe::exec(profile.storeFile(), kStepOneSchema));
    ASSERT_TRUE(SqliteProbe::exec(
        profile.storeFile(),
        "INSERT INTO User(id, devid, lastmsgid, toid, tokey) VALUES(1, 'DEV', 30, '100', 'key');"
        "INSERT INTO Message(id, title, msgID, createTime, toid) VALUES(1, 'old one', 10, 5, '100');"
        "INSERT INTO Message(id, title, msgID, createTime, toid) VALUES(2, 'old two', 20, 6, '100');"
        "INSERT INTO Message(id, title, msgID, createTime, toid) VALUES(3, 'other account', 30, 7, '999');"
        "INSERT INTO Enclosure(id, message, url, title, fileSize) VALUES(1, 2, 'http://h/f', 'f.txt', 12);"
        "INSERT INTO DeletedMsgLog(id, msgID) VALUES(1, 20);"));

    // This first defaultUser call opens, and so upgrades, the file.
    User* user = User::defaultUser();
    EXPECT_EQ(user->toid(), "100");
    EXPECT_EQ(user->lastmsgid(), 30);
    EXPECT_TRUE(user->lastpermitcode().isNull());
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "PRAGMA user_version"), CoredataMgr::kSchemaVersion);

    FetchedResultsController* frc = store()->frcForMessages();
    // Only the two messages with toid 100, the user's account, are listed; the message of account
    // 999 stays in the file, which is why 4 rows remain at the end.
    ASSERT_EQ(frc->numberOfObjects(), 2);
    VxMessage* first = frc->objectAtIndex(0);
    EXPECT_EQ(first->title(), "old two");
    EXPECT_EQ(first->currentState(), 0);
    ASSERT_TRUE(first->haveEnclosure());
    EXPECT_EQ(first->enclosure()->url(), "http://h/f");
    EXPECT_EQ(first->enclosure()->fileSize(), 12);
    // The filehash added by the upgrade reads as null for the old row.
    EXPECT_TRUE(first->enclosure()->filehash().isNull());
    EXPECT_EQ(frc->objectAtIndex(1)->title(), "old one");
    // The old deletion entry is carried over.
    EXPECT_EQ(DeletedMsgLog::getNewNeedDeletedMsgLogs().size(), 1u);

    // The new attributes are stored from now on.
    first->setCurrentState(MsgStateCommitFailed);
    first->enclosure()->setFilehash("abc");
    user->setLastpermitcode("pw");
    VxMessage::insertMsgByJsonDic(parseJson(R"({"msgid":"40"})"));
    store()->save();
    StoreTestProfile::restart();
    EXPECT_EQ(User::defaultUser()->lastpermitcode(), "pw");
    frc = store()->frcForMessages();
    ASSERT_EQ(frc->numberOfObjects(), 3);
    // Index 1 after the restart is the migrated "old two", whose new state was saved.
    EXPECT_EQ(frc->objectAtIndex(1)->currentState(), MsgStateCommitFailed);
    EXPECT_EQ(frc->objectAtIndex(1)->enclosure()->filehash(), "abc");
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message"), 4);
}

// Each test gets a temporary folder of its own and writes a bad store file there. It then expects
// opening the store to end the process with code 255 while the file stays as it was.
class StoreOpenFailure : public ::testing::Test {
protected:
    void SetUp() override {
        // The fast style forks without re-running the binary, so the child sees the file this test
        // has just written.
        GTEST_FLAG_SET(death_test_style, "fast");
        // Not a self-removing folder: the failing child must not clean up the parent's files.
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + "/parcelo-openfail-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = QFile::decodeName(pattern);
        ASSERT_TRUE(QDir().mkpath(root_ + "/Documents"));
        // The path the store opens under this root.
        file_ = root_ + "/Documents/CoreDataMessages.sqlite";
    }
    void TearDown() override { QDir(root_).removeRecursively(); }
    void writeStoreFile(const QByteArray& data) {
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QByteArray storeFileContents() {
        QFile f(file_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QString root_, file_;
};

TEST_F(StoreOpenFailure, UnreadableFileEndsTheProcessAndIsKept) {
    // 8192 bytes of 'z', which SQLite cannot read as a database.
    QByteArray garbage(8192, 'z');
    writeStoreFile(garbage);
    StoreTestProfile profile(root_);
    EXPECT_EXIT(User::defaultUser(), ::testing::ExitedWithCode(255), "Unresolved error .*, .*");
    // The unreadable file is left exactly as written, not deleted or replaced.
    EXPECT_EQ(storeFileContents(), garbage);
}

TEST_F(StoreOpenFailure, FileOfANewerSchemaIsRefusedAndKept) {
    // A user_version above what the store knows must be refused without migrating.
    ASSERT_TRUE(SqliteProbe::exec(file_, "CREATE TABLE Future(x); PRAGMA user_version = 99;"));
    QByteArray before = storeFileContents();
    StoreTestProfile profile(root_);
    EXPECT_EXIT(User::defaultUser(), ::testing::ExitedWithCode(255), "Unresolved error");
    EXPECT_EQ(storeFileContents(), before);
    // The version in the file is unchanged after the refusal.
    EXPECT_EQ(SqliteProbe::scalar(file_, "PRAGMA user_version"), 99);
}

TEST_F(StoreOpenFailure, StorePathThatIsAFolderEndsTheProcess) {
    // A folder at the store path, with a file inside, which the failing open must not remove.
    ASSERT_TRUE(QDir().mkpath(file_));
    QFile marker(file_ + "/inside");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    StoreTestProfile profile(root_);
    // Here the failure is reached through persistentStoreCoordinator rather than defaultUser.
    EXPECT_EXIT(store()->persistentStoreCoordinator(), ::testing::ExitedWithCode(255), "Unresolved error");
    EXPECT_TRUE(QFile::exists(file_ + "/inside"));
}
}  // namespace

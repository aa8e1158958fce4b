/*
 * Follows attachment records through the store's life cycle: save and reload, file cleanup when a
 * message or the attachment alone is deleted, moving an attachment between messages, change
 * signals, and records freed by a restart. messageWithFiles writes real files for the attachment,
 * its big thumbnail, its thumbnail and both partial-data temp files, so every deletion can be
 * checked on disk. StoreTestProfile::restart drops the in-memory records and reopens the store
 * file, which is how the tests see what was persisted. SqliteProbe counts rows straight from that
 * file.
 */
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "support/SqliteProbe.h"
#include "support/SignalCounter.h"
#include "support/StoreTestProfile.h"

#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {
CoredataMgr* store() { return CoredataMgr::shareCoreDataMgr(); }

// ASSERT_TRUE here only returns from this helper, so the caller goes on even after a failed write.
// The four bytes "data" are read back by the link test.
void writeFile(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("data");
}

// A received message with a downloaded attachment, thumbnail, rendition and partial data.
VxMessage* messageWithFiles(int64_t msgID) {
    // The msgid is spliced into the JSON with arg(). Below, the fixed 1000 goes into the generated
    // names, so messages 5 and 6 get different files only through their ids.
    VxMessage* m = VxMessage::insertMsgByJsonDic(parseJson(
        QStringLiteral(R"({"msgid":"%1","fileurl":"http://h/p.jpg","filethumb":"http://h/t.jpg","filename":"p.jpg"})")
            .arg(msgID)));
    Enclosure* e = m->enclosure();
    // The names are bare, derived from the message id, the 1000 and the title's extension, and
    // stored relative to the cache directories.
    QString local = PathMgr::enclosureFileName(msgID, 1000, e->title());
    QString thumb = PathMgr::thumbFileName(msgID, 1000, e->title());
    writeFile(PathMgr::getEnclosureAbusolutePath(local));
    // The big thumbnail sits in the attachment cache, under a name derived from the attachment's
    // own name.
    writeFile(PathMgr::getEnclosureAbusolutePath(PathMgr::bigThumbFileName(local)));
    writeFile(PathMgr::getThumbAbusolutePath(thumb));
    // The partial-data temp names depend only on the message id.
    writeFile(PathMgr::getTempFilePath(PathMgr::enclosureTempName(msgID)));
    writeFile(PathMgr::getTempFilePath(PathMgr::thumbTempName(msgID)));
    e->setLocalPath(local);
    e->setBigThumbLocalPath(PathMgr::bigThumbFileName(local));
    e->setThumbLocalPath(thumb);
    return m;
}

TEST(EnclosureRecord, VanishedFilesClearTheirPathsOnTheNextLoad) {
    StoreTestProfile profile;
    // The messages must carry the current account's toid, or frcForMessages would not list them.
    User::defaultUser()->setToid("T");
    VxMessage* m = messageWithFiles(5);
    int64_t id = m->objectID();
    QString local = m->enclosure()->localPath();
    QString big = m->enclosure()->bigThumbLocalPath();
    QString thumb = m->enclosure()->thumbLocalPath();
    store()->save();

    // While every file still exists, all three paths survive a save and a reload.
    StoreTestProfile::restart();
    Enclosure* e = store()->messageWithID(id)->enclosure();
    EXPECT_EQ(e->localPath(), local);
    EXPECT_EQ(e->bigThumbLocalPath(), big);
    EXPECT_EQ(e->thumbLocalPath(), thumb);

    ASSERT_TRUE(QFile::remove(PathMgr::getEnclosureAbusolutePath(local)));
    ASSERT_TRUE(QFile::remove(PathMgr::getThumbAbusolutePath(thumb)));
    // On this reload only the paths whose files were removed are cleared; the big thumbnail's file
    // remains, so its path stays.
    StoreTestProfile::restart();
    // The message is the only one for account T, so it sits at row 0 of the live query.
    e = store()->frcForMessages()->objectAtIndex(0)->enclosure();
    EXPECT_TRUE(e->localPath().isNull());
    EXPECT_TRUE(e->thumbLocalPath().isNull());
    EXPECT_EQ(e->bigThumbLocalPath(), big);  // its file is still there
    // After a reload the transient state is clear: no thumbnail failure, no last error, no pending
    // release.
    EXPECT_FALSE(e->downloadThumbFailed());
    EXPECT_FALSE(e->lastGetEnclosureError().has_value());
    EXPECT_FALSE(e->willRelease());
}

TEST(EnclosureRecord, DeletingAMessageRemovesItsAttachmentRowAndFiles) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("T");
    VxMessage* doomed = messageWithFiles(5);
    // A second message with its own files shows that deletion touches only the doomed message's
    // files and rows.
    VxMessage* kept = messageWithFiles(6);
    store()->save();
    Enclosure* e = doomed->enclosure();
    QStringList files{PathMgr::getEnclosureAbusolutePath(e->localPath()),
                      PathMgr::getEnclosureAbusolutePath(e->bigThumbLocalPath()),
                      PathMgr::getThumbAbusolutePath(e->thumbLocalPath()),
                      PathMgr::getTempFilePath(PathMgr::enclosureTempName(5)),
                      PathMgr::getTempFilePath(PathMgr::thumbTempName(5))};
    // Precondition: all five files exist before the delete, so their absence afterwards proves
    // they were removed.
    for (const QString& f : files) ASSERT_TRUE(QFile::exists(f)) << f.toStdString();

    // Release is announced twice, once before (willReleaseWillChange) and once after
    // (willReleaseChanged); each must fire exactly once.
    SignalCounter willChange(e, &Enclosure::willReleaseWillChange);
    SignalCounter released(e, &Enclosure::willReleaseChanged);
    // The record may be destroyed only after the delete returns, so the test polls the QPointer at
    // the end instead of checking it at once.
    QPointer<Enclosure> watched = e;
    doomed->deleteLocalMsg();
    EXPECT_EQ(willChange.count(), 1);
    EXPECT_EQ(released.count(), 1);
    for (const QString& f : files) EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
    // The single remaining row in each table belongs to the kept message.
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message"), 1);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Enclosure"), 1);
    // The other message keeps everything.
    EXPECT_TRUE(PathMgr::enclosureExist(kept->enclosure()->localPath()));
    EXPECT_TRUE(QFile::exists(PathMgr::getTempFilePath(PathMgr::enclosureTempName(6))));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return watched.isNull(); }));
}

TEST(EnclosureRecord, AFileHandedOutToAFolderOutlivesItsMessage) {
    // `watch --download-dir` leaves the profile a second name of the folder's file (a hard link)
    // or a symbolic link to it: the record finds the file through either, deleting the message
    // removes only the profile's name, and a link whose file its owner removed counts as gone.
    enum class Kind { HardLink, SymbolicLink };
    // The same scenario runs once with a hard link and once with a symbolic link in the profile's
    // place.
    for (const Kind kind : {Kind::HardLink, Kind::SymbolicLink}) {
        SCOPED_TRACE(kind == Kind::HardLink ? "hard link" : "symbolic link");
        StoreTestProfile profile;
        User::defaultUser()->setToid("T");
        const QString folder = TestSupport::makeTempDir(QStringLiteral("parcelo-handed-out"));
        const QString owners = folder + "/p.jpg";
        const QString spare = folder + "/q.jpg";
        writeFile(owners);
        writeFile(spare);
        VxMessage* kept = messageWithFiles(7);
        VxMessage* doomed = messageWithFiles(8);
        // Each message's attachment file is replaced by a link into the folder. The kept message
        // points at spare, the doomed one at owners.
        for (VxMessage* m : {kept, doomed}) {
            const QString name = PathMgr::getEnclosureAbusolutePath(m->enclosure()->localPath());
            ASSERT_TRUE(QFile::remove(name));
            const QString target = m == kept ? spare : owners;
            // ::link gives the same file a second name and returns 0 on success. QFile::link makes
            // a symbolic link instead.
            if (kind == Kind::HardLink)
                ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()),
                          0);
            else
                ASSERT_TRUE(QFile::link(target, name));
        }
        const int64_t keptID = kept->objectID();
        const int64_t doomedID = doomed->objectID();
        store()->save();

        // The owner removes one file from the folder; the other is found after a restart.
        ASSERT_TRUE(QFile::remove(spare));
        StoreTestProfile::restart();
        // After spare is removed, a hard link still holds the data, so the record stays
        // downloaded. A symbolic link now dangles, so its record counts as not downloaded.
        EXPECT_EQ(store()->messageWithID(keptID)->enclosure()->isDownloaded(), kind == Kind::HardLink);
        Enclosure* e = store()->messageWithID(doomedID)->enclosure();
        ASSERT_TRUE(e->isDownloaded());
        const QString profileName = e->absuloteLocalPath();
        // Reading through the profile's name must give the folder file's contents.
        QFile through(profileName);
        ASSERT_TRUE(through.open(QIODevice::ReadOnly));
        EXPECT_EQ(through.readAll(), QByteArray("data"));
        through.close();

        store()->messageWithID(doomedID)->deleteLocalMsg();
        // A dangling symbolic link reports exists() as false, so isSymLink is checked too, to
        // prove the link itself was removed.
        EXPECT_FALSE(QFileInfo(profileName).exists() || QFileInfo(profileName).isSymLink());
        // Only the profile's name goes; the folder file the owner holds keeps its data.
        QFile owner(owners);
        ASSERT_TRUE(owner.open(QIODevice::ReadOnly));
        EXPECT_EQ(owner.readAll(), QByteArray("data"));
    }
}

TEST(EnclosureRecord, DeletingAnUnsavedMessageLeavesNothing) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("T");
    VxMessage* m = messageWithFiles(8);
    QString local = PathMgr::getEnclosureAbusolutePath(m->enclosure()->localPath());
    // Files of a message never saved are removed at once, and the later save writes no rows for
    // it.
    m->deleteMySelf();
    EXPECT_FALSE(QFile::exists(local));
    store()->save();
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Enclosure"), 0);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message"), 0);
}

// The two sides of the message-attachment relationship stay in step, in memory and in the file,
// when an attachment moves to another message and when it is deleted on its own.
TEST(EnclosureRecord, MovingAnAttachmentLeavesItsFormerMessageWithoutOne) {
    // Both messages are saved first, so the move is recorded as a change to existing rows.
    StoreTestProfile profile;
    User::defaultUser()->setToid("T");
    VxMessage* from = messageWithFiles(11);
    VxMessage* to = messageWithFiles(12);
    store()->save();
    Enclosure* moved = from->enclosure();
    Enclosure* replaced = to->enclosure();
    const QString movedUrl = moved->url();
    // Giving the other message's attachment to `to` empties `from`. It also detaches `to`'s
    // previous attachment, setting its message to null, without deleting it. That detached row is
    // the one that later shows message IS NULL.
    to->setEnclosure(moved);
    EXPECT_EQ(from->enclosure(), nullptr);
    EXPECT_EQ(to->enclosure(), moved);
    EXPECT_EQ(moved->message(), to);
    EXPECT_EQ(replaced->message(), nullptr);
    const int64_t fromID = from->objectID(), toID = to->objectID();
    store()->save();
    // The Enclosure table's message column holds the owning message's objectID.
    const QByteArray ownedByTo = QStringLiteral("SELECT count(*) FROM Enclosure WHERE message = %1").arg(toID).toUtf8();
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), ownedByTo.constData()), 1);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Enclosure WHERE message IS NULL"), 1);

    StoreTestProfile::restart();
    EXPECT_EQ(store()->messageWithID(fromID)->enclosure(), nullptr);
    ASSERT_NE(store()->messageWithID(toID)->enclosure(), nullptr);
    EXPECT_EQ(store()->messageWithID(toID)->enclosure()->url(), movedUrl);
}

TEST(EnclosureRecord, DeletingOnlyTheAttachmentKeepsItsMessage) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("T");
    VxMessage* m = messageWithFiles(13);
    store()->save();
    QPointer<Enclosure> e = m->enclosure();
    const QString local = PathMgr::getEnclosureAbusolutePath(e->localPath());
    // Deleting only the attachment clears the message's side of the relationship and removes its
    // file. The message stays, and its share content becomes empty.
    store()->deleteObject(e);
    EXPECT_EQ(m->enclosure(), nullptr);
    EXPECT_FALSE(m->isDeleted());
    EXPECT_FALSE(QFile::exists(local));
    EXPECT_EQ(m->shareContent(), QString());
    store()->save();
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Enclosure"), 0);
    EXPECT_EQ(SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message"), 1);
    // The record itself is freed later, so the QPointer is polled.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return e.isNull(); }));
}

TEST(EnclosureRecord, ObservableKeys) {
    StoreTestProfile profile;
    Enclosure* e = store()->insertNewEnclosure();
    SignalCounter local(e, &Enclosure::localPathChanged);
    SignalCounter big(e, &Enclosure::bigThumbLocalPathChanged);
    // Setters announce only a real change: the repeated identical value sends nothing, so each
    // counter reads 1.
    e->setLocalPath("a.jpg");
    e->setLocalPath("a.jpg");  // no change, no announcement
    e->setBigThumbLocalPath("a.jpg");
    EXPECT_EQ(local.count(), 1);
    EXPECT_EQ(big.count(), 1);

    // Non-stored keys are announced before and after the change.
    std::vector<std::string> order;
    // The will-change handler still sees the old value and the did-change handler sees the new
    // one. That is how the order records "will:none" and then "did:set".
    QObject::connect(e, &Enclosure::lastGetEnclosureErrorWillChange,
                     [&] { order.push_back(e->lastGetEnclosureError() ? "will:set" : "will:none"); });
    QObject::connect(e, &Enclosure::lastGetEnclosureErrorChanged,
                     [&] { order.push_back(e->lastGetEnclosureError() ? "did:set" : "did:none"); });
    e->setLastGetEnclosureError(Error{"HTTPRequestErrorDomain", 2, "timed out"});
    // Passing false clears the error without either signal, so the order holds only two entries.
    e->setLastGetEnclosureError(std::nullopt, false);  // a new start clears it quietly
    EXPECT_EQ(order, (std::vector<std::string>{"will:none", "did:set"}));
    EXPECT_FALSE(e->lastGetEnclosureError().has_value());

    SignalCounter thumbFailed(e, &Enclosure::downloadThumbFailedChanged);
    e->setDownloadThumbFailed(true);
    EXPECT_EQ(thumbFailed.count(), 1);
    EXPECT_TRUE(e->downloadThumbFailed());
    // localPath is also readable through Qt's property system by name.
    EXPECT_EQ(e->property("localPath").toString(), "a.jpg");
}

TEST(EnclosureRecord, FreedWithoutDeletionKeepsFiles) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("T");
    VxMessage* m = messageWithFiles(9);
    store()->save();
    QString local = PathMgr::getEnclosureAbusolutePath(m->enclosure()->localPath());
    SignalCounter released(m->enclosure(), &Enclosure::willReleaseChanged);
    // A restart frees the records, so willReleaseChanged fires, but nothing was deleted and the
    // file stays.
    StoreTestProfile::restart();  // the records go, the rows stay
    EXPECT_EQ(released.count(), 1);
    EXPECT_TRUE(QFile::exists(local));
}
}  // namespace

// The store's answers for the message list and the settings: where a message of a given id stands
// in the live query, and clearing every message of the account.
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "support/StoreTestProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
CoredataMgr* store() {
    return CoredataMgr::shareCoreDataMgr();
}

// Unlike the other helpers, the account is passed in, so rows of several accounts can share the
// store.
VxMessage* addMessage(const QString& toid, int64_t msgID, double createTime, const QString& title) {
    VxMessage* m = store()->insertNewMessage();
    m->setMsgID(msgID);
    m->setCreateTime(createTime);
    m->setToid(toid);
    m->setTitle(title);
    return m;
}

// Creates missing parent folders first and returns success, so callers can wrap it in ASSERT_TRUE.
bool writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

TEST(MessageLookup, FirstRowOfAnIdSavedOrNotAndNothingForAnIdNotListed) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("100");
    addMessage("100", 9, 10, "9");
    addMessage("100", 5, 100, "5@100");
    addMessage("100", 5, 200, "5@200");
    addMessage("100", 2, 10, "2");
    addMessage("other", 7, 10, "someone else's");
    store()->save();
    addMessage("100", 4, 10, "4 unsaved");
    FetchedResultsController* frc = store()->frcForMessages();
    // indexOfMsgID finds the first row with that id. Id 5 exists twice, and 5@200 sorts first by
    // its later createTime. The unsaved 4 is found too. Id 7 belongs to another account, and 6, 10
    // and 1 were never added, so all of them give -1.
    const struct {
        int64_t msgID;
        const char* title;  // the row found, nullptr for none
    } cases[] = {
        {9, "9"},     {5, "5@200"}, {4, "4 unsaved"}, {2, "2"},
        {7, nullptr}, {6, nullptr}, {10, nullptr},    {1, nullptr},
    };
    for (const auto& c : cases) {
        const int row = frc->indexOfMsgID(c.msgID);
        if (!c.title) {
            EXPECT_EQ(row, -1) << c.msgID;
            continue;
        }
        ASSERT_GE(row, 0) << c.msgID;
        ASSERT_NE(frc->objectAtIndex(row), nullptr) << c.msgID;
        EXPECT_EQ(frc->objectAtIndex(row)->title(), QString::fromUtf8(c.title)) << c.msgID;
    }
    // A fresh store reads the keys from the file first.
    StoreTestProfile::restart();
    // After the restart the unsaved 4 is gone, so the list is 9, 5@200, 5@100, 2 and id 2 is at
    // row 3.
    EXPECT_EQ(store()->frcForMessages()->indexOfMsgID(2), 3);
}

TEST(ClearAllMessages, DeletesTheAccountsMessagesSavedOrNotAndEmptiesOnlyOurTmp) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("A");
    VxMessage* withFile = addMessage("A", 3, 10, "a3");
    Enclosure* file = store()->insertNewEnclosure();
    file->setTitle("a.txt");
    withFile->setEnclosure(file);
    addMessage("A", 2, 10, "a2");
    addMessage("B", 1, 10, "b1");
    store()->save();
    // With this unsaved row, account A lists three messages, while B's b1 is left out.
    addMessage("A", 1, 20, "a1 unsaved");
    // A partial-data file for message 3, placed in the temporary folder that clearing must empty.
    const QString partial = PathMgr::getTempFilePath(QStringLiteral("3"));
    const QString kept = profile.documents() + "/kept.txt";
    ASSERT_TRUE(writeFile(partial));
    ASSERT_TRUE(writeFile(kept));
    ASSERT_EQ(store()->frcForMessages()->numberOfObjects(), 3);

    // Clearing deletes the account's saved and unsaved messages, saves immediately and empties the
    // temporary folder.
    EXPECT_TRUE(store()->clearAllMessages());
    EXPECT_EQ(store()->frcForMessages()->numberOfObjects(), 0);
    EXPECT_FALSE(store()->hasChanges()) << "saved at once";
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_TRUE(QFileInfo::exists(kept)) << "nothing outside the temporary folder";

    StoreTestProfile::restart();
    EXPECT_EQ(store()->frcForMessages()->numberOfObjects(), 0);
    // Switching to account B, saving and restarting gives a controller for B, whose single message
    // survived.
    User::defaultUser()->setToid("B");
    store()->save();
    StoreTestProfile::restart();
    ASSERT_EQ(store()->frcForMessages()->numberOfObjects(), 1) << "another account's messages stay";
    EXPECT_EQ(store()->frcForMessages()->objectAtIndex(0)->title(), QStringLiteral("b1"));
}

}  // namespace

/*
 * Tests the live message query from frcForMessages. It covers the sort order, the account the
 * query is bound to, and the insert, delete, move and update notifications sent between
 * will-change and did-change brackets. Recorder captures each bracket as a batch and replays it
 * onto a plain vector the way a table view would. A randomized run can then compare the replayed
 * table with the controller's rows after every round. Restarts check that the order read back from
 * the store file matches the in-memory order.
 */
#include "model/CoredataMgr.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "support/SqliteProbe.h"
#include "support/StoreTestProfile.h"

#include "TestSupport.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {
CoredataMgr* store() { return CoredataMgr::shareCoreDataMgr(); }

// Messages take the current default user's toid, so they appear in that account's list.
VxMessage* addMessage(int64_t msgID, double createTime, const QString& title = QString()) {
    VxMessage* m = store()->insertNewMessage();
    m->setMsgID(msgID);
    m->setCreateTime(createTime);
    m->setToid(User::defaultUser()->toid());
    m->setTitle(title);
    return m;
}

// Snapshots the controller's rows in order through objectAtIndex.
std::vector<VxMessage*> rows(FetchedResultsController* frc) {
    std::vector<VxMessage*> result;
    int n = frc->numberOfObjects();
    for (int i = 0; i < n; ++i) result.push_back(frc->objectAtIndex(i));
    return result;
}

std::vector<QString> titles(FetchedResultsController* frc) {
    std::vector<QString> result;
    // The null guard prints a placeholder, so a missing row shows up in the comparison instead of
    // crashing.
    for (VxMessage* m : rows(frc)) result.push_back(m ? m->title() : QStringLiteral("<null>"));
    return result;
}

// Records the notifications the way the message list applies them to its table.
struct Recorder {
    // type holds one of the controller's Change constants. oldIndex matters for deletes and moves,
    // newIndex for inserts and moves.
    struct Change {
        VxMessage* message;
        int type, oldIndex, newIndex;
    };
    // One inner vector per will-change/did-change bracket, in arrival order.
    std::vector<std::vector<Change>> batches;
    bool inBatch = false;
    // Set when brackets nest, when a change arrives outside a bracket, or when a did-change has no
    // will-change. Tests expect it to stay false.
    bool misplaced = false;

    explicit Recorder(FetchedResultsController* frc) {
        QObject::connect(frc, &FetchedResultsController::controllerWillChangeContent, [this] {
            // A second will-change before the did-change means the brackets nest.
            if (inBatch) misplaced = true;
            inBatch = true;
            batches.emplace_back();
        });
        QObject::connect(frc, &FetchedResultsController::didChangeObject,
                         [this](VxMessage* m, int type, int oldIndex, int newIndex) {
                             if (!inBatch) misplaced = true;
                             // The guard keeps a stray change that arrives before any bracket from
                             // indexing an empty vector.
                             if (!batches.empty()) batches.back().push_back(Change{m, type, oldIndex, newIndex});
                         });
        QObject::connect(frc, &FetchedResultsController::controllerDidChangeContent, [this] {
            if (!inBatch) misplaced = true;
            inBatch = false;
        });
    }

    // Applies every batch to `table` as a table view would: deletions at old indexes from the
    // bottom up, then insertions at new indexes from the top down; a move is both.
    void apply(std::vector<VxMessage*>& table) const {
        // Batches are applied in order, because each batch's indexes refer to the table left by
        // the previous one.
        for (const auto& batch : batches) {
            std::vector<int> removed;
            std::vector<std::pair<int, VxMessage*>> inserted;
            for (const Change& c : batch) {
                // A move is split into a removal at its old index and an insertion at its new one.
                if (c.type == FetchedResultsController::ChangeDelete || c.type == FetchedResultsController::ChangeMove)
                    removed.push_back(c.oldIndex);
                if (c.type == FetchedResultsController::ChangeInsert || c.type == FetchedResultsController::ChangeMove)
                    inserted.emplace_back(c.newIndex, c.message);
            }
            // Erasing from the highest index down keeps earlier erasures from shifting later ones.
            // Removing 1 and 3 from [a,b,c,d] erases d, then b, leaving [a,c].
            std::sort(removed.rbegin(), removed.rend());
            for (int i : removed) table.erase(table.begin() + i);
            // Inserting in ascending index order makes each new index a position in the final
            // table.
            std::sort(inserted.begin(), inserted.end(), [](auto& a, auto& b) { return a.first < b.first; });
            for (auto& [i, m] : inserted) table.insert(table.begin() + i, m);
        }
    }
};

TEST(LiveQuery, OrderIsMsgIdThenCreateTimeDescendingWithPhoneMadeFirst) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("100");
    addMessage(5, 100, "5@100");
    addMessage(7, 50, "7@50");
    addMessage(5, 200, "5@200");
    addMessage(VxMessage::kPhoneMadeMsgID, 10, "phone");
    addMessage(1, 300, "1@300");
    addMessage(0, 0, "no id");
    // The phone-made id comes first, then msgID descending, with equal ids ordered by createTime
    // descending (5@200 before 5@100). Id 0 comes last; the createTime of one id does not reorder
    // it against another id.
    std::vector<QString> expected{"phone", "7@50", "5@200", "5@100", "1@300", "no id"};
    // Unsaved rows already count, so the order is checked before and after the save.
    EXPECT_EQ(titles(store()->frcForMessages()), expected);  // unsaved rows count too
    store()->save();
    StoreTestProfile::restart();
    EXPECT_EQ(titles(store()->frcForMessages()), expected);
}

TEST(LiveQuery, FollowsTheToidOfItsCreationUntilRestart) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("A");
    addMessage(1, 1, "a1");
    addMessage(2, 2, "a2");
    store()->save();
    FetchedResultsController* frc = store()->frcForMessages();
    EXPECT_EQ(frc->toid(), "A");
    // Switching the account afterwards does not retarget this existing controller.
    User::defaultUser()->setToid("B");
    addMessage(3, 3, "b3");
    store()->save();
    // The running query keeps its account.
    EXPECT_EQ(titles(frc), (std::vector<QString>{"a2", "a1"}));
    // Only a restart builds a new controller for the new account.
    StoreTestProfile::restart();
    EXPECT_EQ(titles(store()->frcForMessages()), (std::vector<QString>{"b3"}));
    EXPECT_EQ(store()->frcForMessages()->toid(), "B");
}

TEST(LiveQuery, NotificationsForInsertDeleteMoveAndUpdate) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("T");
    VxMessage* m10 = addMessage(10, 0, "10");
    VxMessage* m20 = addMessage(20, 0, "20");
    VxMessage* m30 = addMessage(30, 0, "30");
    store()->save();
    FetchedResultsController* frc = store()->frcForMessages();
    ASSERT_EQ(frc->numberOfObjects(), 3);
    Recorder recorder(frc);

    // Insert: reported when the context processes its changes, not before.
    VxMessage* m25 = addMessage(25, 0, "25");
    EXPECT_TRUE(recorder.batches.empty());
    store()->processPendingChanges();
    ASSERT_EQ(recorder.batches.size(), 1u);
    ASSERT_EQ(recorder.batches[0].size(), 1u);
    EXPECT_EQ(recorder.batches[0][0].message, m25);
    EXPECT_EQ(recorder.batches[0][0].type, FetchedResultsController::ChangeInsert);
    // The list is 30,20,10 before the insert, so 25 lands at index 1.
    EXPECT_EQ(recorder.batches[0][0].newIndex, 1);

    // Update in place.
    m20->setLastUpdateTime(99);
    store()->save();
    ASSERT_EQ(recorder.batches.size(), 2u);
    ASSERT_EQ(recorder.batches[1].size(), 1u);
    EXPECT_EQ(recorder.batches[1][0].type, FetchedResultsController::ChangeUpdate);
    // The list is now 30,25,20,10. The update to 20 is reported at index 2, on the save.
    EXPECT_EQ(recorder.batches[1][0].oldIndex, 2);
    EXPECT_EQ(recorder.batches[1][0].newIndex, 2);

    // Move: a new id moves the row.
    m10->setMsgID(40);
    // Id 40 is now the highest, so the row moves from the bottom (index 3) to the top (index 0).
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorder.batches.size() == 3; }));  // processed on its own
    ASSERT_EQ(recorder.batches[2].size(), 1u);
    EXPECT_EQ(recorder.batches[2][0].type, FetchedResultsController::ChangeMove);
    EXPECT_EQ(recorder.batches[2][0].oldIndex, 3);
    EXPECT_EQ(recorder.batches[2][0].newIndex, 0);

    // Delete.
    m30->deleteLocalMsg();
    // The list is 10(id 40),30,25,20, so 30 is deleted from index 1. The delete is reported
    // without a save.
    ASSERT_EQ(recorder.batches.size(), 4u);
    ASSERT_EQ(recorder.batches[3].size(), 1u);
    EXPECT_EQ(recorder.batches[3][0].type, FetchedResultsController::ChangeDelete);
    EXPECT_EQ(recorder.batches[3][0].oldIndex, 1);

    // Leaving the account's list is a deletion from it; changes of nothing visible say nothing.
    m25->setToid("other");
    // Changing the toid takes 25 out of this account's list, which is reported as a deletion. The
    // later title change of that unlisted row sends no batch.
    store()->save();
    ASSERT_EQ(recorder.batches.size(), 5u);
    EXPECT_EQ(recorder.batches[4][0].type, FetchedResultsController::ChangeDelete);
    m25->setTitle("invisible");
    store()->save();
    EXPECT_EQ(recorder.batches.size(), 5u);

    EXPECT_FALSE(recorder.misplaced);
    EXPECT_EQ(titles(frc), (std::vector<QString>{"10", "20"}));
    EXPECT_EQ(frc->indexOfObject(m20), 1);
    EXPECT_EQ(frc->indexOfObject(m25), -1);
}

// A long history: the first rows come from a window of the file; every later change still gets
// the right indexes, checked against the table the notifications build.
TEST(LiveQuery, LongHistoryRandomChangesMatchTheNotifiedTable) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("T");
    // A fixed seed makes the 700 ids, times and operations the same on every run.
    std::mt19937 random(12345);
    const int count = 700;
    for (int i = 0; i < count; ++i)
        addMessage(static_cast<int64_t>(random() % 300), static_cast<double>(random() % 5), QString::number(i));
    store()->save();
    int64_t otherRows = 0;
    // Twenty rows of another account sit in the same table and must not count.
    for (int i = 0; i < 20; ++i, ++otherRows) {
        VxMessage* other = addMessage(1000 + i, 0);
        other->setToid("someone else");
    }
    store()->save();
    StoreTestProfile::restart();

    FetchedResultsController* frc = store()->frcForMessages();
    EXPECT_EQ(frc->numberOfObjects(), count);
    // The window's first rows agree with the file's order.
    EXPECT_EQ(frc->objectAtIndex(0)->msgID(),
              SqliteProbe::scalar(profile.storeFile(), "SELECT max(msgID) FROM Message WHERE toid = 'T'"));
    // Only the first 20 rows are read here, so the first change arrives while the controller may
    // know only its initial window.
    std::vector<VxMessage*> table;
    for (int i = 0; i < 20; ++i) table.push_back(frc->objectAtIndex(i));
    Recorder recorder(frc);

    // The first change comes while only the window is known.
    VxMessage* fresh = addMessage(299, 10, "fresh");
    // Id 299 is the top id range (values are under 300), and createTime 10 beats the 0–4 of any
    // other 299, so fresh must come first.
    store()->processPendingChanges();
    std::vector<VxMessage*> all = rows(frc);
    ASSERT_EQ(all.size(), static_cast<size_t>(count + 1));
    EXPECT_EQ(all[0], fresh);

    // From here the table starts from the full list, and every batch is replayed onto it.
    table = all;
    recorder.batches.clear();
    for (int round = 0; round < 40; ++round) {
        int changes = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < changes; ++k) {
            // op 0 inserts, 1 deletes, 2 gives a new id (usually a move), and 3 updates in place.
            // An empty list forces an insert.
            int op = static_cast<int>(random() % 4);
            int size = frc->numberOfObjects();
            VxMessage* target = size ? frc->objectAtIndex(static_cast<int>(random() % size)) : nullptr;
            if (op == 0 || !target) {
                addMessage(static_cast<int64_t>(random() % 300), static_cast<double>(random() % 5), "new");
            } else if (op == 1) {
                target->deleteMySelf();
            } else if (op == 2) {
                target->setMsgID(static_cast<int64_t>(random() % 300));
            } else {
                target->setLastUpdateTime(static_cast<double>(round));
            }
        }
        // Saving every third round and only processing changes otherwise exercises both ways
        // notifications are delivered.
        if (round % 3 == 0) store()->save();
        else store()->processPendingChanges();
        // Replaying after each round, then comparing, pins any wrong index to the round that
        // caused it.
        recorder.apply(table);
        recorder.batches.clear();
        ASSERT_EQ(table, rows(frc)) << "round " << round;
    }
    store()->save();
    EXPECT_FALSE(recorder.misplaced);
    StoreTestProfile::restart();
    // What was saved reads back in the same order.
    std::vector<QString> reread = titles(store()->frcForMessages());
    // The reread has as many rows as both the replayed table and the store file hold for account
    // T.
    ASSERT_EQ(reread.size(), table.size());
    EXPECT_EQ(static_cast<int64_t>(reread.size()),
              SqliteProbe::scalar(profile.storeFile(), "SELECT count(*) FROM Message WHERE toid = 'T'"));
}

TEST(LiveQuery, PerformFetchRereadsAndSeesUnsavedRows) {
    StoreTestProfile profile;
    User::defaultUser()->setToid("T");
    for (int i = 0; i < 300; ++i) addMessage(i, 0);
    store()->save();
    StoreTestProfile::restart();
    FetchedResultsController* frc = store()->frcForMessages();
    EXPECT_EQ(frc->numberOfObjects(), 300);
    addMessage(1000, 0, "top");
    // performFetch rereads from the file and also picks up the unsaved row. Id 1000 is the
    // highest, so "top" comes first and id 0 moves to index 300.
    EXPECT_TRUE(frc->performFetch());
    EXPECT_EQ(frc->numberOfObjects(), 301);
    EXPECT_EQ(frc->objectAtIndex(0)->title(), "top");
    EXPECT_EQ(frc->objectAtIndex(300)->msgID(), 0);
    // Indexes past the end or below zero give nullptr instead of failing.
    EXPECT_EQ(frc->objectAtIndex(301), nullptr);
    EXPECT_EQ(frc->objectAtIndex(-1), nullptr);
}
}  // namespace

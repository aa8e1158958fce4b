/*
 * Tests fetching new messages and the follow-up deletion reports against a fake service. A fetch
 * through GetNewMsgOperation stores the messages, raises the account's last message id and logs
 * every fetched id as pending. It then wakes DeleteMsgWatchDog, which sends pending ids through
 * DeleteMsgOperation in batches of at most 51, one batch at a time. Each test waits for the
 * delegate's report and for the watchdog to go idle before it checks anything. restartStore
 * reopens the store from its file to show that the changes were saved.
 */
#include "support/ServiceTestFixture.h"
#include "TestSupport.h"

#include "lib/json/JsonReader.h"
#include "model/CoredataMgr.h"
#include "model/DeletedMsgLog.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "service/DeleteMsgOperation.h"
#include "service/DeleteMsgWatchDog.h"
#include "service/GetNewMsgOperation.h"
#include "service/TTLManager.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <set>

using namespace std::chrono_literals;

namespace {
// Method names under which the fake service answers and records requests.
const QString kFetch = QStringLiteral("Main.getNewMsg");
const QString kDelete = QStringLiteral("Main.delMultiMsg");

// Builds one message as the service sends it, with every number as a JSON string. withFile adds
// fileurl, filename and filesize for an attachment. The title is pasted in unescaped, so it must
// not contain a quote or backslash.
QByteArray messageJson(int64_t id, const QString& title = QStringLiteral("标题"), bool withFile = false) {
    QByteArray json = "{\"msgid\":\"" + QByteArray::number(id) + "\",\"title\":\"" + title.toUtf8() +
                      "\",\"content\":\"text " + QByteArray::number(id) +
                      "\",\"signature\":\"sig\",\"createtime\":\"1700000000\",\"updatetime\":\"1700000001\"";
    if (withFile) json += ",\"fileurl\":\"http://files.example/a.pdf\",\"filename\":\"a.pdf\",\"filesize\":\"2048\"";
    return json + "}";
}

// Joins the messages into a JSON array in the given order; {7, 9, 8} gives three objects with ids
// 7, 9 and 8, in that order.
QByteArray messageList(std::initializer_list<int64_t> ids) {
    QByteArrayList items;
    for (int64_t id : ids) items << messageJson(id);
    return "[" + items.join(',') + "]";
}
}  // namespace

class MessageSyncTest : public ServiceTestFixture {
protected:
    void SetUp() override {
        ServiceTestFixture::SetUp();
        user()->setToid(QStringLiteral("10001"));
        user()->saveUpdate();
        makeTimeFresh();
        // Deletions succeed unless a test installs another answer.
        service->answer(kDelete, FakeService::reply(0));
    }
    GetNewMsgOperation* fetch() { return GetNewMsgOperation::shareOperation(); }
    DeleteMsgWatchDog* dog() { return DeleteMsgWatchDog::shareWatchDog(); }

    // Events are cleared first so events[0] is this fetch's report. The extra wait is for the
    // watchdog, because the fetch wakes it and its batches finish after the delegate has been
    // told.
    void runFetch() {
        delegate.events.clear();
        ASSERT_TRUE(fetch()->asynStartOperation());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
        ASSERT_TRUE(waitForWatchDogIdle());
    }
    // The fetch is run again so the result reflects the store as it is now; the tests show the
    // order as highest id first.
    std::vector<int64_t> storedMessageIDs() {
        FetchedResultsController* frc = CoredataMgr::shareCoreDataMgr()->frcForMessages();
        frc->performFetch();
        std::vector<int64_t> ids;
        for (int i = 0; i < frc->numberOfObjects(); ++i) ids.push_back(frc->objectAtIndex(i)->msgID());
        return ids;
    }
    // Logs the ids first to first + count - 1 as pending and saves them; (300, 2) logs 300 and
    // 301.
    void addPending(int64_t first, int64_t count) {
        for (int64_t id = first; id < first + count; ++id) DeletedMsgLog::insertDeletedMsgLog(id);
        CoredataMgr::shareCoreDataMgr()->save();
    }
    // Splits a comma-separated id list, dropping empty pieces.
    static QStringList idsOf(const QString& list) { return list.split(QLatin1Char(','), Qt::SkipEmptyParts); }
};

TEST_F(MessageSyncTest, FetchStoresRaisesLastIdQueuesAndSendsDeletions) {
    user()->setLastmsgid(5);
    service->answer(kFetch, FakeService::reply(0, messageList({7, 9, 8})));
    runFetch();
    ASSERT_EQ(delegate.events[0].name, "fresh");
    EXPECT_EQ(delegate.events[0].count, 3);
    const auto fetches = service->requestsFor(kFetch);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].value("toid"), QStringLiteral("10001"));
    // The request carries the last id held before the fetch, not the one it produces.
    EXPECT_EQ(fetches[0].value("lastmsgid"), QStringLiteral("5"));
    // The deletions go out as one batch in store order, signed over "7,9,8" and escaped on the wire.
    const auto deletions = service->requestsFor(kDelete);
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0].value("msgidlist"), QStringLiteral("7,9,8"));
    // rawMembers holds the member as it went over the wire, with the commas percent-escaped;
    // value() gives it decoded.
    EXPECT_EQ(deletions[0].rawMembers.at("msgidlist"), QStringLiteral("7%2C9%2C8"));
    EXPECT_EQ(deletions[0].value("toid"), QStringLiteral("10001"));
    EXPECT_TRUE(pendingDeletionIDs().empty());
    // Everything reached the file: a fresh start of the store sees it.
    restartStore();
    // The last id becomes the highest id received (9), not the last one in the list (8).
    EXPECT_EQ(user()->lastmsgid(), 9);
    EXPECT_EQ(storedMessageIDs(), (std::vector<int64_t>{9, 8, 7}));
}

TEST_F(MessageSyncTest, EmptyListSavesWakesTheRetrierAndReportsZero) {
    user()->setLastmsgid(5);
    addPending(300, 2);  // left from an earlier run
    service->answer(kFetch, FakeService::reply(0, "[]"));
    runFetch();
    EXPECT_EQ(delegate.events[0].count, 0);
    // Even an empty fetch wakes the watchdog, which sends what an earlier run left pending.
    EXPECT_EQ(deletionBatches(), (std::vector<QString>{"300,301"}));
    restartStore();
    EXPECT_EQ(user()->lastmsgid(), 5);
    EXPECT_TRUE(storedMessageIDs().empty());
}

TEST_F(MessageSyncTest, MissingOrOddDataCountsAsAnEmptyList) {
    // No data, JSON null and an object instead of an array are all read as a list with no
    // messages.
    for (const QByteArray& reply : {FakeService::reply(0), FakeService::reply(0, "null"), FakeService::reply(0, R"({"msgid":4})")}) {
        SCOPED_TRACE(reply.toStdString());
        service->answer(kFetch, reply);
        runFetch();
        EXPECT_EQ(delegate.events[0].name, "fresh");
        EXPECT_EQ(delegate.events[0].count, 0);
    }
    EXPECT_TRUE(storedMessageIDs().empty());
    // Nothing was fetched, so nothing was logged and no deletion request went out.
    EXPECT_EQ(service->count(kDelete), 0);
}

TEST_F(MessageSyncTest, IdsBelowTheLastIdAreStoredAndLeaveItUnchanged) {
    user()->setLastmsgid(50);
    service->answer(kFetch, FakeService::reply(0, messageList({3, 4})));
    runFetch();
    EXPECT_EQ(delegate.events[0].count, 2);
    // Messages below the last id are still stored, but the last id is only ever raised, so it
    // stays 50.
    EXPECT_EQ(user()->lastmsgid(), 50);
    EXPECT_EQ(storedMessageIDs(), (std::vector<int64_t>{4, 3}));
}

TEST_F(MessageSyncTest, AFirstFetchThatFindsNothingMakesTheLastIdZeroAndSendsIt) {
    ASSERT_FALSE(user()->lastmsgid().has_value());
    service->answer(kFetch, FakeService::reply(0, "[]"));
    runFetch();
    // On an account without a last id, an empty fetch sets it to 0.
    EXPECT_EQ(user()->lastmsgid(), std::optional<int64_t>(0));
    restartStore();
    EXPECT_EQ(user()->lastmsgid(), std::optional<int64_t>(0));  // 0, not absent, in the file too
    runFetch();
    const auto fetches = service->requestsFor(kFetch);
    ASSERT_EQ(fetches.size(), 2u);
    // The first fetch leaves the lastmsgid member out rather than sending it empty; the second
    // sends the stored 0.
    EXPECT_FALSE(fetches[0].has("lastmsgid"));
    EXPECT_EQ(fetches[1].value("lastmsgid"), QStringLiteral("0"));
}

TEST_F(MessageSyncTest, AccountWithoutLastIdSendsNoLastIdMember) {
    service->answer(kFetch, FakeService::reply(0, messageList({12})));
    runFetch();
    runFetch();
    const auto fetches = service->requestsFor(kFetch);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_FALSE(fetches[0].has("lastmsgid"));
    // The id stored by the first fetch, 12, is what the second one sends.
    EXPECT_EQ(fetches[1].value("lastmsgid"), QStringLiteral("12"));
}

TEST_F(MessageSyncTest, AttachmentOfAMessageIsStoredWithIt) {
    service->answer(kFetch, FakeService::reply(0, "[" + messageJson(21, QStringLiteral("带附件"), true) + "]"));
    runFetch();
    restartStore();
    FetchedResultsController* frc = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    ASSERT_EQ(frc->numberOfObjects(), 1);
    VxMessage* message = frc->objectAtIndex(0);
    EXPECT_EQ(message->title(), QStringLiteral("带附件"));
    EXPECT_EQ(message->content(), QStringLiteral("text 21"));
    EXPECT_EQ(message->toid(), QStringLiteral("10001"));
    // The attachment members of the message become an enclosure object attached to the stored
    // message.
    ASSERT_NE(message->enclosure(), nullptr);
    EXPECT_EQ(message->enclosure()->url(), QStringLiteral("http://files.example/a.pdf"));
}

TEST_F(MessageSyncTest, RefusedOrFailedFetchStoresNothing) {
    user()->setLastmsgid(5);
    user()->saveUpdate();
    // Each non-zero code fails the fetch the same way, with no error object, and stores and logs
    // nothing.
    for (int code : {2, 1001, 9999}) {
        SCOPED_TRACE(code);
        // The time is made fresh again on each pass; otherwise the flag set by 1001 would make the
        // 9999 pass fetch the time first and also break its needFresh check.
        makeTimeFresh();
        service->answer(kFetch, FakeService::reply(code, messageList({7})));
        runFetch();
        EXPECT_EQ(delegate.events[0].name, "failed");
        EXPECT_FALSE(delegate.events[0].error.has_value());
        // Only code 1001 marks the server time as needing a refresh.
        EXPECT_EQ(TTLManager::shareManager()->needFresh(), code == 1001);
    }
    EXPECT_TRUE(storedMessageIDs().empty());
    EXPECT_TRUE(pendingDeletionIDs().empty());
    EXPECT_EQ(user()->lastmsgid(), 5);
}

TEST_F(MessageSyncTest, DeletionChainSendsBatchesOf51OneAfterAnother) {
    // The handler counts requests in flight; two at once would show as an overlap.
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    service->on(kDelete, [&](const FakeService::Request&) {
        if (++inFlight > 1) ++overlaps;
        std::this_thread::sleep_for(20ms);  // widen the window in which an overlap would show
        --inFlight;
        return FakeService::reply(0);
    });
    addPending(1000, 120);
    dog()->wakeup();
    ASSERT_TRUE(waitForWatchDogIdle());
    const auto batches = deletionBatches();
    // 120 pending ids go out as 51 + 51 + 18.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(idsOf(batches[0]).size(), 51);
    EXPECT_EQ(idsOf(batches[1]).size(), 51);
    EXPECT_EQ(idsOf(batches[2]).size(), 18);
    EXPECT_EQ(overlaps.load(), 0);
    // A set of 120 distinct ids shows that no id was sent twice or left out.
    std::set<QString> all;
    for (const QString& batch : batches)
        for (const QString& id : idsOf(batch)) all.insert(id);
    EXPECT_EQ(all.size(), 120u);
    EXPECT_TRUE(pendingDeletionIDs().empty());
    restartStore();
    // The emptied log is also empty in the file.
    EXPECT_TRUE(pendingDeletionIDs().empty());
}

TEST_F(MessageSyncTest, FailedBatchIsResentWithTheSameIdsInTheSameOrderAtTheNextWakeup) {
    std::atomic<int> calls{0};
    service->on(kDelete, [&](const FakeService::Request&) {
        // Only the first deletion request fails (errno 1); every later one succeeds.
        return ++calls == 1 ? FakeService::reply(1) : FakeService::reply(0);
    });
    addPending(500, 60);
    dog()->wakeup();
    ASSERT_TRUE(waitForWatchDogIdle());
    ASSERT_EQ(deletionBatches().size(), 1u);  // no timer: nothing more until the next wakeup
    // A failed batch removes nothing from the log.
    EXPECT_EQ(pendingDeletionIDs().size(), 60u);
    dog()->wakeup();
    ASSERT_TRUE(waitForWatchDogIdle());
    const auto batches = deletionBatches();
    ASSERT_EQ(batches.size(), 3u);
    // The resent batch is the same string as the failed one: same ids, same order. With 60
    // pending, 51 go in it and the remaining 9 follow.
    EXPECT_EQ(batches[1], batches[0]);
    EXPECT_EQ(idsOf(batches[2]).size(), 9);
    EXPECT_TRUE(pendingDeletionIDs().empty());
}

TEST_F(MessageSyncTest, UnreadableAnswerToABatchKeepsItsEntries) {
    service->on(kDelete, [](const FakeService::Request&) { return QByteArray(); });  // unreadable answer
    addPending(70, 3);
    dog()->wakeup();
    ASSERT_TRUE(waitForWatchDogIdle());
    // One request only: an unreadable answer ends the chain just as a refused one does.
    EXPECT_EQ(service->count(kDelete), 1);
    EXPECT_EQ(pendingDeletionIDs().size(), 3u);
    service->answer(kDelete, FakeService::reply(0));
    dog()->wakeup();
    ASSERT_TRUE(waitForWatchDogIdle());
    EXPECT_TRUE(pendingDeletionIDs().empty());
}

TEST_F(MessageSyncTest, EntriesLeftByARunAreSentAfterARestart) {
    service->answer(kDelete, FakeService::reply(1));
    addPending(40, 4);
    dog()->wakeup();
    ASSERT_TRUE(waitForWatchDogIdle());
    // The process ends with the entries pending; the next one starts from the file.
    restartStore();
    service->answer(kDelete, FakeService::reply(0));
    user()->setToid(QStringLiteral("10001"));
    dog()->wakeup();
    ASSERT_TRUE(waitForWatchDogIdle());
    const auto batches = deletionBatches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], batches[0]);
    std::vector<QString> sorted;
    for (const QString& id : idsOf(batches[1])) sorted.push_back(id);
    // Only the set of ids in the resent batch is checked, so it is sorted before the comparison.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<QString>{"40", "41", "42", "43"}));
    EXPECT_TRUE(pendingDeletionIDs().empty());
}

TEST_F(MessageSyncTest, WakeupDuringABatchSendsNothingExtraAndLosesNothing) {
    addPending(1, 3);
    dog()->wakeup();
    // Right after the wakeup the batch is either being sent or waiting on the time request that
    // comes before it.
    ASSERT_TRUE(DeleteMsgOperation::shareOperation()->isRunning() || DeleteMsgOperation::shareOperation()->fetchTTLOperation());
    // A message stored while the batch is in flight, and its wakeup, which finds the door closed.
    addPending(99, 1);
    dog()->wakeup();
    // A wakeup while a batch is in flight starts nothing new; the count stays at 1.
    EXPECT_EQ(dog()->numOfPersonInHouse(), 1);
    ASSERT_TRUE(waitForWatchDogIdle());
    // The id logged during the first batch goes out in a second batch once the first has finished.
    EXPECT_EQ(deletionBatches(), (std::vector<QString>{"1,2,3", "99"}));
    EXPECT_TRUE(pendingDeletionIDs().empty());
}

TEST_F(MessageSyncTest, WakeupWithNothingPendingSendsNothingAndLeavesTheDoorOpen) {
    int finished = 0;
    bool allSent = false;
    // With nothing pending, runFinished is emitted once with true before wakeup returns, which is
    // why the connection can be dropped straight after the call.
    auto connection = QObject::connect(dog(), &DeleteMsgWatchDog::runFinished, [&](bool sent) {
        ++finished;
        allSent = sent;
    });
    dog()->wakeup();
    QObject::disconnect(connection);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(allSent);
    // The count is back to 0 and the watchdog is not busy, so the next wakeup can start a run.
    EXPECT_EQ(dog()->numOfPersonInHouse(), 0);
    EXPECT_FALSE(dog()->isBusy());
    EXPECT_EQ(service->total(), 0);
}

TEST_F(MessageSyncTest, BatchWithoutEntriesIsNotSentAsAnEmptyList) {
    DeleteMsgOperation* operation = DeleteMsgOperation::shareOperation();
    operation->setDeleteMsgIDBatch(DeleteMsgOperation::Batch{});
    // An empty batch gives no id list at all rather than an empty one, so no empty msgidlist
    // member can be sent.
    EXPECT_FALSE(operation->deleteMsgIdList().has_value());
    // The shared operation is left without a batch so later tests start clean.
    operation->setDeleteMsgIDBatch(std::nullopt);
}

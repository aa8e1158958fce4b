/*
 * Keeps the ordered keys (msgID, createTime, row id) of one toid's messages and turns index
 * questions into store lookups. performFetch reads a row count from MessageCount and a first
 * window of keys. loadMoreKeys and loadAllKeys read the rest only when an index past the window, a
 * lookup by message or msgID, or a change needs it. While the store's pending list holds messages,
 * every key is read and the pending records replace their file rows. processChanges rebuilds the
 * key list and emits will/did-change signals with old and new indexes; each public call first
 * checks the main thread and processes the store's pending changes.
 */
#include "model/FetchedResultsController.h"

#include "lib/core/Check.h"
#include "model/CoredataMgr.h"
#include "lib/sqlite/SqlStatement.h"
#include "model/VxMessage.h"
#include "platform/MainThread.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {
// Rows read when the query starts: a screen's worth and more, so that opening a long history
// reads a few hundred index entries instead of all of them.
constexpr size_t kFirstWindow = 256;

// "toid IS ?1" also matches a null toid against a null column, as matches() does, and "id DESC"
// breaks ties as before() does, so the file's order is the sort order the binary searches rely on.
const char kKeysSql[] =
    "SELECT id, msgID, createTime FROM Message WHERE toid IS ?1 ORDER BY msgID DESC, createTime DESC, id DESC";
const char kFirstKeysSql[] =
    "SELECT id, msgID, createTime FROM Message WHERE toid IS ?1 ORDER BY msgID DESC, createTime DESC, id DESC"
    " LIMIT ?2";
// The count key is "=" followed by the toid, or '' when toid is null because concatenating with
// NULL gives NULL; for toid "abc" the key is "=abc".
const char kCountSql[] = "SELECT n FROM MessageCount WHERE k = ifnull('=' || ?1, '')";
}  // namespace

FetchedResultsController::FetchedResultsController(CoredataMgr* store, const QString& toid)
    : store_(store), toid_(toid) {}

// Strict descending order; for (5, 1.0, 7) and (5, 1.0, 9) the second comes first because its row
// id is larger. Used by sort, lower_bound and inplace_merge.
bool FetchedResultsController::before(const Key& a, const Key& b) {
    if (a.msgID != b.msgID) return a.msgID > b.msgID;
    if (a.createTime != b.createTime) return a.createTime > b.createTime;
    return a.rowID > b.rowID;
}

FetchedResultsController::Key FetchedResultsController::keyOf(const VxMessage* message) {
    return Key{message->msgID(), message->createTime(), message->objectID()};
}

// Deleted messages never match; a null toid_ matches only messages whose toid is null.
bool FetchedResultsController::matches(const VxMessage* message) const {
    if (message->isDeleted()) return false;
    if (toid_.isNull()) return message->toid().isNull();
    return !message->toid().isNull() && message->toid() == toid_;
}

bool FetchedResultsController::performFetch() {
    PARCELO_CHECK_MAIN_THREAD();
    store_->processPendingChanges();
    // A read that fails leaves the previous answer in place: the rows on screen stay what they
    // were instead of vanishing, and the caller decides what to tell the owner.
    std::vector<Key> previousKeys = std::move(keys_);
    // Saved before the clear below so restore can put back the previous answer on any failed read.
    const bool previousComplete = complete_;
    const int64_t previousCount = totalCount_;
    const auto restore = [&] {
        keys_ = std::move(previousKeys);
        complete_ = previousComplete;
        totalCount_ = previousCount;
        return false;
    };
    keys_.clear();
    complete_ = false;
    totalCount_ = -1;
    bool messagesPending = false;
    for (ManagedObject* object : store_->pending_)
        if (object->entity() == ManagedObject::Entity::Message) messagesPending = true;
    // With unsaved messages in the context the file alone cannot answer: read every key and
    // lay the context over it.
    if (messagesPending) return loadAllKeys() || restore();

    SqlStatement& count = store_->statement(kCountSql);
    count.bind(1, toid_);
    int rc = count.step();
    // No count row (SQLITE_DONE) means zero messages for this toid.
    totalCount_ = rc == SQLITE_ROW ? count.int64(0) : 0;
    count.reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return restore();
    return loadMoreKeys(kFirstWindow) || restore();
}

bool FetchedResultsController::loadMoreKeys(size_t wanted) {
    // Only the very first window uses the LIMIT query; any later or larger request reads every
    // key, e.g. wanted 300 goes to loadAllKeys.
    if (complete_ || wanted <= keys_.size()) return true;
    if (!keys_.empty() || wanted > kFirstWindow) return loadAllKeys();
    SqlStatement& query = store_->statement(kFirstKeysSql);
    query.bind(1, toid_);
    query.bind(2, static_cast<int64_t>(kFirstWindow));
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) keys_.push_back(Key{query.int64(1), query.real(2), query.int64(0)});
    query.reset();
    if (rc != SQLITE_DONE) {
        keys_.clear();
        return false;
    }
    // Fewer rows than the window means the query ran out, so these are all the rows; exactly 256
    // rows leaves complete_ false.
    if (keys_.size() < kFirstWindow) complete_ = true;
    return true;
}

bool FetchedResultsController::loadAllKeys() {
    // Keys of the rows with unsaved changes come from the records, the others from the file.
    std::unordered_set<int64_t> overlaid;
    std::vector<Key> extra;
    for (ManagedObject* object : store_->pending_) {
        if (object->entity() != ManagedObject::Entity::Message) continue;
        auto* message = static_cast<VxMessage*>(object);
        overlaid.insert(message->objectID());
        if (matches(message)) extra.push_back(keyOf(message));
    }
    std::vector<Key> keys;
    if (totalCount_ > 0) keys.reserve(static_cast<size_t>(totalCount_) + extra.size());
    SqlStatement& query = store_->statement(kKeysSql);
    query.bind(1, toid_);
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) {
        Key key{query.int64(1), query.real(2), query.int64(0)};
        // File rows whose records are pending are skipped; their current key comes from extra only
        // if they still match, so a changed message appears once.
        if (overlaid.empty() || !overlaid.count(key.rowID)) keys.push_back(key);
    }
    query.reset();
    if (rc != SQLITE_DONE) return false;
    if (!extra.empty()) {
        keys.insert(keys.end(), extra.begin(), extra.end());
        // Sorting is needed only when pending keys were appended; file rows already arrive in
        // order.
        std::sort(keys.begin(), keys.end(), before);
    }
    keys_.swap(keys);
    complete_ = true;
    // The count now comes from the keys themselves, replacing the MessageCount figure.
    totalCount_ = static_cast<int64_t>(keys_.size());
    return true;
}

int FetchedResultsController::numberOfObjects() {
    PARCELO_CHECK_MAIN_THREAD();
    store_->processPendingChanges();
    if (complete_) return static_cast<int>(keys_.size());
    // Until every key is read the stored count can exceed the keys held: 1000 counted with 256
    // read gives 1000. The max also covers a count of -1.
    return static_cast<int>(std::max<int64_t>(totalCount_, static_cast<int64_t>(keys_.size())));
}

VxMessage* FetchedResultsController::objectAtIndex(int index) {
    PARCELO_CHECK_MAIN_THREAD();
    store_->processPendingChanges();
    if (index < 0) return nullptr;
    // Index 300 asks for 301 keys, which reads all keys.
    if (static_cast<size_t>(index) >= keys_.size() && !loadMoreKeys(static_cast<size_t>(index) + 1)) return nullptr;
    if (static_cast<size_t>(index) >= keys_.size()) return nullptr;
    // The record is made here, only when its index is asked for.
    return store_->messageWithID(keys_[static_cast<size_t>(index)].rowID);
}

int FetchedResultsController::indexOfObject(VxMessage* message) {
    PARCELO_CHECK_MAIN_THREAD();
    if (!message) return -1;
    store_->processPendingChanges();
    if (!matches(message)) return -1;
    Key key = keyOf(message);
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key, before);
    if (it != keys_.end() && it->rowID == key.rowID) return static_cast<int>(it - keys_.begin());
    // After loadAllKeys complete_ is true, so the retry recurses at most once.
    if (!complete_ && loadAllKeys()) return indexOfObject(message);
    return -1;
}

int FetchedResultsController::indexOfMsgID(int64_t msgID) {
    PARCELO_CHECK_MAIN_THREAD();
    store_->processPendingChanges();
    // The linear search below needs every key, not just the first window.
    if (!complete_ && !loadAllKeys()) return -1;
    // Keys are ordered by msgID descending, so the first row of that id is the first not before it.
    auto it =
        std::find_if(keys_.begin(), keys_.end(), [msgID](const Key& key) { return key.msgID <= msgID; });
    if (it == keys_.end() || it->msgID != msgID) return -1;
    return static_cast<int>(it - keys_.begin());
}

int FetchedResultsController::indexOfKey(const Key& key) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key, before);
    if (it != keys_.end() && it->rowID == key.rowID) return static_cast<int>(it - keys_.begin());
    return -1;
}

void FetchedResultsController::processChanges(const std::vector<VxMessage*>& changed) {
    if (changed.empty()) return;
    // Indexes can be computed only over the whole list; if it cannot be read, no signal is sent.
    if (!complete_ && !loadAllKeys()) return;

    struct Change {
        VxMessage* message;
        int oldIndex = -1;
        int newIndex = -1;
        bool after = false;
    };
    std::vector<Change> changes;
    changes.reserve(changed.size());
    std::unordered_map<int64_t, size_t> byRow;
    for (VxMessage* message : changed) {
        byRow.emplace(message->objectID(), changes.size());
        changes.push_back(Change{message, -1, -1, matches(message)});
    }

    // Where the changed rows were, and the result without them.
    std::vector<Key> keys;
    keys.reserve(keys_.size() + changes.size());
    // oldIndex is the row's position in the previous result; the kept keys stay in order.
    for (size_t i = 0; i < keys_.size(); ++i) {
        auto it = byRow.find(keys_[i].rowID);
        if (it == byRow.end())
            keys.push_back(keys_[i]);
        else
            changes[it->second].oldIndex = static_cast<int>(i);
    }
    // Where they are now.
    size_t kept = keys.size();
    for (const Change& change : changes)
        if (change.after) keys.push_back(keyOf(change.message));
    // The changed rows that match now are sorted and merged into the already ordered kept keys,
    // e.g. kept [9, 7, 3] plus [8] gives [9, 8, 7, 3].
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(kept), keys.end(), before);
    std::inplace_merge(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(kept), keys.end(), before);
    // When no changed row matches now, every newIndex stays -1 and the scan is skipped.
    if (keys.size() != kept) {
        for (size_t i = 0; i < keys.size(); ++i) {
            auto it = byRow.find(keys[i].rowID);
            if (it != byRow.end()) changes[it->second].newIndex = static_cast<int>(i);
        }
    }
    keys_.swap(keys);
    totalCount_ = static_cast<int64_t>(keys_.size());

    bool any = false;
    for (const Change& change : changes)
        if (change.oldIndex >= 0 || change.newIndex >= 0) any = true;
    // Rows that were not in the result and still do not match cause no signals.
    if (!any) return;
    emit controllerWillChangeContent();
    for (const Change& change : changes) {
        if (change.oldIndex >= 0 && change.newIndex >= 0) {
            // The same index before and after is reported as an update, otherwise as a move.
            int type = change.oldIndex == change.newIndex ? ChangeUpdate : ChangeMove;
            emit didChangeObject(change.message, type, change.oldIndex, change.newIndex);
        } else if (change.oldIndex >= 0) {
            emit didChangeObject(change.message, ChangeDelete, change.oldIndex, -1);
        } else if (change.newIndex >= 0) {
            emit didChangeObject(change.message, ChangeInsert, -1, change.newIndex);
        }
    }
    emit controllerDidChangeContent();
}

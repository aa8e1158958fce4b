// What the message store costs: one big fetched batch against the same rows written with raw
// SQLite statements, and opening a long history against a short one (time and peak memory).
#include "lib/json/JsonReader.h"
#include "model/CoredataMgr.h"
#include "model/DeletedMsgLog.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {
// Records shaped like the service's reply: ids and sizes as text, every fourth with an attachment.
std::vector<JsonValue> makeRecords(int count, int64_t firstID) {
    // The records are built as JSON text and then read by the project's reader, so the store
    // receives the same JsonValue form a fetched reply gives it. Ids run from firstID to firstID +
    // count - 1. Records with i % 4 == 0 (i = 0, 4, 8, …) carry an attachment, so 10000 records
    // include 2500 attachments.
    QString text = QStringLiteral("[");
    for (int i = 0; i < count; ++i) {
        int64_t id = firstID + i;
        if (i) text += ",";
        // Both %1 markers take the id and %2 takes 1700000000 + id. For id 5, for example, both
        // time members become "1700000005".
        text += QStringLiteral(R"({"msgid":"%1","title":"来自电脑的消息 %1","content":"第 %1 条 &amp; 内容，)"
                               R"(带一点长度的正文文本 some text &lt;ok&gt;","signature":"sender","createtime":"%2",)"
                               R"("updatetime":"%2")")
                    .arg(id)
                    .arg(1700000000 + id);
        // The attachment members are appended before the closing brace and reuse the id, with
        // filesize set to 1000 + id.
        if (i % 4 == 0)
            text += QStringLiteral(R"(,"fileurl":"http://files.example/f/%1.pdf","filethumb":"http://files.example/t/%1.jpg",)"
                                   R"("fileshorturl":"http://s.example/%1","filename":"report %1.pdf",)"
                                   R"("filetype":"application/pdf","filesize":"%2")")
                        .arg(id)
                        .arg(1000 + id);
        text += "}";
    }
    text += "]";
    JsonReader reader;
    JsonValue array = reader.objectWithString(text);
    std::vector<JsonValue> records;
    // The elements are copied in array order, so records.back() is the record with the highest id.
    for (size_t i = 0; i < array.size(); ++i) records.push_back(array.at(i));
    return records;
}

// The constructor resets the shared store before moving the profile root, so the next
// shareCoreDataMgr() call opens a store inside this directory. The destructor resets it again
// before the directory member is removed, so no open store is left pointing at deleted files.
struct Profile {
    QTemporaryDir dir{QDir::tempPath() + "/parcelo-store-bench-XXXXXX"};
    Profile() {
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(dir.path());
    }
    ~Profile() { CoredataMgr::resetShared(); }
    // This is where the store keeps its file under this profile. The raw SQLite baseline opens the
    // same path.
    QString storeFile() const { return dir.path() + "/Documents/CoreDataMessages.sqlite"; }
};

// Each record is inserted and then logged in DeletedMsgLog under its msgID. After that, lastmsgid
// is set to the last record's id (0 for an empty batch), and a single save() follows all the
// inserts.
void insertThroughStore(const std::vector<JsonValue>& records) {
    for (const JsonValue& record : records) {
        VxMessage* message = VxMessage::insertMsgByJsonDic(record);
        DeletedMsgLog::insertDeletedMsgLog(message->msgID());
    }
    User::defaultUser()->setLastmsgid(records.empty() ? 0 : records.back()["msgid"].toInt64());
    CoredataMgr::shareCoreDataMgr()->save();
}

// The records are built once, outside the loop. Each iteration gets a fresh profile, and only
// insertThroughStore is timed. Setting up the profile and removing it at the closing brace both
// happen while timing is paused.
void BM_StoreFetchedBatch(benchmark::State& state) {
    std::vector<JsonValue> records = makeRecords(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        state.PauseTiming();
        {
            Profile profile;
            // This gives the new profile a user row and writes its store file before timing
            // starts.
            User::defaultUser()->setToid("10001");
            User::defaultUser()->saveUpdate();
            // The message list's live query is running, as in the application.
            CoredataMgr::shareCoreDataMgr()->frcForMessages()->numberOfObjects();
            state.ResumeTiming();
            insertThroughStore(records);
            // Timing is paused before the block ends, so the Profile destructor, which removes the
            // files, is not measured.
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Timing is paused for the whole setup: the store writes its schema and user row through
// saveUpdate, resetShared then closes the store, and raw SQLite opens the same file without
// SQLITE_OPEN_CREATE, so the file must already exist.
void BM_SqliteBaseline(benchmark::State& state) {
    std::vector<JsonValue> records = makeRecords(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        state.PauseTiming();
        {
            Profile profile;
            // The same file and schema as the store's.
            User::defaultUser()->setToid("10001");
            User::defaultUser()->saveUpdate();
            CoredataMgr::resetShared();
            sqlite3* db = nullptr;
            sqlite3_open_v2(QFile::encodeName(profile.storeFile()).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
            // All four statements are prepared while timing is paused and reused for every row.
            sqlite3_stmt *message, *enclosure, *log, *user;
            sqlite3_prepare_v2(db,
                               "INSERT INTO Message(title, content, msgID, lastUpdateTime, createTime, toid, signature,"
                               " currentState) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)",
                               -1, &message, nullptr);
            sqlite3_prepare_v2(db,
                               "INSERT INTO Enclosure(message, url, thumburl, title, type, shorturl, fileSize)"
                               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                               -1, &enclosure, nullptr);
            sqlite3_prepare_v2(db, "INSERT INTO DeletedMsgLog(msgID) VALUES(?1)", -1, &log, nullptr);
            sqlite3_prepare_v2(db, "UPDATE User SET lastmsgid = ?1", -1, &user, nullptr);
            // SQLITE_TRANSIENT makes SQLite copy the text, so the string view does not need to
            // outlive the bind call.
            auto bindText = [](sqlite3_stmt* s, int i, const JsonValue& v) {
                std::string_view text = v.stringView();
                sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            };
            state.ResumeTiming();
            // One transaction wraps every insert and the final update.
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (const JsonValue& r : records) {
                bindText(message, 1, r["title"]);
                bindText(message, 2, r["content"]);
                sqlite3_bind_int64(message, 3, r["msgid"].toInt64());
                // The time texts are read as integers and stored as doubles.
                sqlite3_bind_double(message, 4, static_cast<double>(r["updatetime"].toInt64()));
                sqlite3_bind_double(message, 5, static_cast<double>(r["createtime"].toInt64()));
                sqlite3_bind_text(message, 6, "10001", -1, SQLITE_STATIC);
                bindText(message, 7, r["signature"]);
                sqlite3_step(message);
                // Reset lets the statement run again. Bindings survive a reset, but every column
                // is bound again for each row, so no value from an earlier record carries over.
                sqlite3_reset(message);
                // This reads the rowid of the Message row just inserted, and the enclosure row
                // below uses it as its message reference. It has to be read before any other
                // insert runs.
                int64_t row = sqlite3_last_insert_rowid(db);
                // Only the records with attachments (every fourth one) get an Enclosure row.
                if (r.contains("fileurl")) {
                    sqlite3_bind_int64(enclosure, 1, row);
                    bindText(enclosure, 2, r["fileurl"]);
                    bindText(enclosure, 3, r["filethumb"]);
                    bindText(enclosure, 4, r["filename"]);
                    bindText(enclosure, 5, r["filetype"]);
                    bindText(enclosure, 6, r["fileshorturl"]);
                    sqlite3_bind_int64(enclosure, 7, r["filesize"].toInt64());
                    sqlite3_step(enclosure);
                    sqlite3_reset(enclosure);
                }
                sqlite3_bind_int64(log, 1, r["msgid"].toInt64());
                sqlite3_step(log);
                sqlite3_reset(log);
            }
            // records.back() requires a non-empty batch. The registered size of 10000 meets that.
            sqlite3_bind_int64(user, 1, records.back()["msgid"].toInt64());
            sqlite3_step(user);
            sqlite3_reset(user);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            // Finalizing the statements and closing the database happen outside the timed part.
            state.PauseTiming();
            for (sqlite3_stmt* s : {message, enclosure, log, user}) sqlite3_finalize(s);
            sqlite3_close(db);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One store file per size, made once and reused by every run.
const Profile& historyOf(int64_t count) {
    // One Profile is kept for each history size until the program exits. operator[] inserts an
    // empty pointer the first time a size is requested, and that empty pointer triggers the build.
    static std::map<int64_t, std::unique_ptr<Profile>> profiles;
    auto& profile = profiles[count];
    if (!profile) {
        profile = std::make_unique<Profile>();
        User::defaultUser()->setToid("10001");
        // The history is written in chunks of up to 10000 records, each saved once. 100000 records
        // make ten chunks with ids from 1 to 100000. A size of 100 makes one chunk.
        const int64_t chunk = 10000;
        for (int64_t first = 0; first < count; first += chunk)
            insertThroughStore(makeRecords(static_cast<int>(std::min(chunk, count - first)), first + 1));
        // The store is closed after the build, so the first open in BM_ColdOpen starts from the
        // file.
        CoredataMgr::resetShared();
    }
    // The root is set on every call, because building or opening another size may have pointed it
    // at a different profile.
    AppPaths::setProfileRoot(profile->dir.path());
    return *profile;
}

// The count and the first twenty titles come through the shared manager's message controller,
// which opens the store if it is closed. The sum is returned so the reads cannot be optimised
// away.
int64_t readFirstRows() {
    FetchedResultsController* frc = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    int64_t sum = frc->numberOfObjects();
    for (int i = 0; i < 20; ++i) sum += frc->objectAtIndex(i)->title().size();
    return sum;
}

// The function returns the first number after a line prefix in /proc/self/status, such as 51234
// from "VmRSS:   51234 kB". stoll skips the spaces and stops at " kB". If the key is missing or
// the file cannot be read, it returns -1.
int64_t kibFromStatus(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    return -1;
}

// Peak memory of a cold open, measured in a fresh process (this program started again with
// --cold-open-child): a forked child would reuse memory its parent had already freed.
struct PeakMemory {
    int64_t peakKiB = -1;   // whole process
    int64_t addedKiB = -1;  // above the size it had before opening the store
};

// VmRSS before the open is the baseline. VmHWM afterwards is the peak resident size of the whole
// process, so added is that peak minus the baseline. Both are printed on one line, separated by a
// space, for the parent to read.
int coldOpenChild(const QString& root) {
    AppPaths::setProfileRoot(root);
    int64_t before = kibFromStatus("VmRSS:");
    benchmark::DoNotOptimize(readFirstRows());
    int64_t peak = kibFromStatus("VmHWM:");
    std::printf("%lld %lld\n", static_cast<long long>(peak), static_cast<long long>(peak - before));
    return 0;
}

// The parent waits up to 120 s for the child. If the child does not finish, or does not print
// exactly two fields, both values stay -1. Output of "52000 8000", for example, gives a peak of
// 52000 and 8000 added.
PeakMemory coldOpenPeak(const QString& root) {
    PeakMemory result;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--cold-open-child", root});
    if (!child.waitForFinished(120000)) return result;
    QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() == 2) {
        result.peakKiB = fields[0].toLongLong();
        result.addedKiB = fields[1].toLongLong();
    }
    return result;
}

// BM_ColdOpen fills this map, and main reads it after all runs have finished.
std::map<int64_t, PeakMemory> peaks;

// The history is built before the loop, so building it is never timed. Each iteration times one
// open and read of the store. The reset runs while timing is paused, so the next iteration opens
// from the file again. Memory is measured once per run, in a child process, after the loop.
void BM_ColdOpen(benchmark::State& state) {
    const Profile& profile = historyOf(state.range(0));
    CoredataMgr::resetShared();
    for (auto _ : state) {
        benchmark::DoNotOptimize(readFirstRows());
        state.PauseTiming();
        CoredataMgr::resetShared();  // the next run starts from the file again
        state.ResumeTiming();
    }
    PeakMemory peak = coldOpenPeak(profile.dir.path());
    peaks[state.range(0)] = peak;
    state.counters["peak_KiB"] = static_cast<double>(peak.peakKiB);
    state.counters["added_KiB"] = static_cast<double>(peak.addedKiB);
}

// MinTime puts "/min_time:2.000" into the run names, and the ratio strings in main must match
// those names exactly.
BENCHMARK(BM_StoreFetchedBatch)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SqliteBaseline)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ColdOpen)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Each run's real time per iteration, in the unit set at registration, is stored under its
    // full name before it is printed. Both sides of each ratio share a unit: milliseconds for the
    // batch pair and microseconds for the cold opens.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Child mode is checked before benchmark::Initialize, so the child runs no benchmarks and
    // prints only its two numbers.
    if (argc == 3 && std::strcmp(argv[1], "--cold-open-child") == 0) return coldOpenChild(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The lambda prints a / b. It prints nothing if either name is missing or b's time is 0. For
    // example, 30 ms against 12 ms prints 2.50x.
    auto ratio = [&](const char* a, const char* b) {
        auto ia = reporter.times.find(a), ib = reporter.times.find(b);
        if (ia == reporter.times.end() || ib == reporter.times.end() || ib->second == 0) return;
        std::printf("%s / %s = %.2fx\n", a, b, ia->second / ib->second);
    };
    ratio("BM_StoreFetchedBatch/10000/min_time:2.000", "BM_SqliteBaseline/10000/min_time:2.000");
    ratio("BM_ColdOpen/100000", "BM_ColdOpen/100");
    // The summary needs both sizes. The difference in peaks is KiB divided by 1024, so a gap of
    // 5120 KiB prints 5.00 MiB.
    if (peaks.count(100) && peaks.count(100000))
        std::printf("ColdOpen peak memory (fresh process): 100 -> %lld KiB (+%lld KiB by the open), "
                    "100000 -> %lld KiB (+%lld KiB); the long history costs %.2f MiB more\n",
                    static_cast<long long>(peaks[100].peakKiB), static_cast<long long>(peaks[100].addedKiB),
                    static_cast<long long>(peaks[100000].peakKiB), static_cast<long long>(peaks[100000].addedKiB),
                    (peaks[100000].peakKiB - peaks[100].peakKiB) / 1024.0);
    benchmark::Shutdown();
    return 0;
}

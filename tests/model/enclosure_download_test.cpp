/*
 * Drives Enclosure downloads against a local AttachmentTestServer, with a StoreTestProfile store
 * behind each test. Every test inserts a received message from JSON, starts a download or
 * thumbnail fetch on its enclosure, waits on polled state, and checks the server's request log,
 * the cached files and the signals. The cases cover request sharing, resuming with a Range header,
 * referer headers, renditions, stated sizes, stopping, deleting mid-transfer (where
 * CancelledDownloadReaper must finish before files disappear), and progress receivers that die
 * early.
 */
#include "model/CancelledDownloadReaper.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "net/HTTPRequest.h"
#include "support/AttachmentTestServer.h"
#include "support/ImageFixtures.h"
#include "support/StoreTestProfile.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include "support/SignalCounter.h"

#include <gtest/gtest.h>

namespace {

// Byte i mixes i × 131 with i / 251, so a copy shifted by a whole block still differs: byte 0 is 0
// but byte 256 is 1. A resume that skipped or repeated bytes would show up.
QByteArray patternBytes(int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return data;
}

// A missing or unreadable file reads as empty, which never equals a non-empty body.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

// A received message whose attachment lives at `url` on the test host; its size is stated only
// when `statedSize` is not negative.
VxMessage* receivedMessage(int64_t msgID, const QUrl& url, const QString& title, const QString& type, qint64 statedSize = -1) {
    // The filesize field is added only for a non-negative size; 1000 adds ,"filesize":"1000" to
    // the JSON.
    const QString size = statedSize >= 0 ? QStringLiteral(R"(,"filesize":"%1")").arg(statedSize) : QString();
    VxMessage* message = VxMessage::insertMsgByJsonDic(
        parseJson(QStringLiteral(R"({"msgid":"%1","fileurl":"%2","filename":"%3","filetype":"%4"%5})")
                      .arg(msgID)
                      .arg(url.toString(), title, type, size)));
    // Saved at once so the enclosure works on a stored row.
    CoredataMgr::shareCoreDataMgr()->save();
    return message;
}

// Idle means neither the transfer nor the big-thumb job is running, bounded by 60 seconds.
bool waitIdle(Enclosure* e) {
    return TestSupport::waitUntil([e] { return !e->isDownloading() && !e->isGeneratingBigThumb(); },
                                  std::chrono::seconds(60));
}

// Plain files only, so the cache directory can be compared against the expected file names.
QStringList enclosureDirectoryFiles() {
    return QDir(PathMgr::getEnclosureCachePath()).entryList(QDir::Files);
}

class ProgressRecorder : public QObject {
    Q_OBJECT
public:
    // Every progress value in arrival order; tests read the last one.
    std::vector<float> values;
public slots:
    void setProgress(float progress) { values.push_back(progress); }
};

struct EnclosureDownload : ::testing::Test {
    StoreTestProfile profile;
    AttachmentTestServer server;
    // Each test runs as the same default user.
    void SetUp() override { User::defaultUser()->setToid(QStringLiteral("T1")); }
};

TEST_F(EnclosureDownload, TwoStartsWhileRunningSendOneRequest) {
    const QByteArray body = patternBytes(120000);
    server.addFile("/f/report.pdf", body);
    VxMessage* m = receivedMessage(11, server.url("/f/report.pdf"), "report.pdf", "application/pdf");
    Enclosure* e = m->enclosure();

    e->startDownloadEnclosure();
    // The second start must reuse the running operation rather than open another request.
    HTTPRequest* first = e->enclosureGetOperation();
    e->startDownloadEnclosure();
    EXPECT_EQ(e->enclosureGetOperation(), first);
    EXPECT_TRUE(e->isDownloading());
    ASSERT_TRUE(waitIdle(e));

    EXPECT_EQ(server.requestCount("/f/report.pdf"), 1u);
    ASSERT_TRUE(e->isDownloaded());
    // The stored name begins with the message id and keeps the title's extension.
    EXPECT_TRUE(e->localPath().startsWith("11")) << e->localPath().toStdString();
    EXPECT_TRUE(e->localPath().endsWith(".pdf"));
    EXPECT_EQ(readFile(e->absuloteLocalPath()), body);
    // The temporary file named after the message id is gone once the body has been moved into
    // place.
    EXPECT_FALSE(QFile::exists(PathMgr::getTempFilePath(PathMgr::enclosureTempName(11))));
    // Not a picture: no rendition.
    EXPECT_TRUE(e->bigThumbLocalPath().isNull());
}

TEST_F(EnclosureDownload, FailedDownloadResumesAskingOnlyForTheMissingBytes) {
    const QByteArray body = patternBytes(300000);
    server.addFile("/f/big.bin", body);
    // The transfer client tries a broken connection once more by itself: both attempts break.
    server.dropAfter("/f/big.bin", 70000, 2);
    VxMessage* m = receivedMessage(12, server.url("/f/big.bin"), "big.bin", "application/octet-stream");
    Enclosure* e = m->enclosure();
    // Counts announcements of the error property, so silent clears can be told apart.
    SignalCounter errorChanges(e, &Enclosure::lastGetEnclosureErrorChanged);

    e->startDownloadEnclosure();
    ASSERT_TRUE(waitIdle(e));
    ASSERT_TRUE(e->isDownloadEnclosureFailed());
    EXPECT_EQ(e->lastGetEnclosureError()->domain, HTTPRequest::errorDomain());
    EXPECT_EQ(errorChanges.count(), 1);
    EXPECT_FALSE(e->isDownloaded());
    const QString partial = PathMgr::getTempFilePath(PathMgr::enclosureTempName(12));
    // The partial temp file survives the failure and holds at least the 70000 bytes sent before
    // the break, but less than the whole body.
    const qint64 kept = QFileInfo(partial).size();
    ASSERT_GE(kept, 70000);
    ASSERT_LT(kept, body.size());
    // Taken before the restart, so the next check can demand exactly one extra request.
    const size_t requestsSoFar = server.requestCount("/f/big.bin");

    e->startDownloadEnclosure();
    // A new start clears the error without announcing it.
    EXPECT_FALSE(e->lastGetEnclosureError().has_value());
    EXPECT_EQ(errorChanges.count(), 1);
    ProgressRecorder progress;
    // Attached after the restart, so only the resumed transfer reports.
    e->setDownloadEnclosureProgressDelegate(&progress);
    ASSERT_TRUE(waitIdle(e));

    ASSERT_TRUE(e->isDownloaded());
    EXPECT_EQ(readFile(e->absuloteLocalPath()), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), requestsSoFar + 1);
    EXPECT_FALSE(requests[0].hasHeader("Range"));
    // The resumed request asks from the first missing byte to the end, e.g. bytes=70000- if
    // exactly 70000 were kept.
    EXPECT_EQ(requests.back().header("Range"), "bytes=" + std::to_string(kept) + "-");
    // Every byte crossed the wire once.
    EXPECT_EQ(server.bytesSent("/f/big.bin"), static_cast<size_t>(body.size()));
    ASSERT_FALSE(progress.values.empty());
    // Progress must end at 1.0, the whole file, not at the resumed part's share.
    EXPECT_FLOAT_EQ(progress.values.back(), 1.0f);
    EXPECT_FALSE(QFile::exists(partial));
}

TEST_F(EnclosureDownload, PicturesCarryARefererAndOtherFilesDoNot) {
    struct Case {
        const char* path;
        const char* title;
        const char* type;
        bool referer;
    };
    // The referer depends on the stated type: the extensionless scan still gets one, and the PDF
    // gets none.
    const Case cases[] = {
        {"/pics/photo.jpg", "photo.jpg", "image/jpeg", true},
        {"/pics/scan", "scan", "image/png", true},
        {"/docs/paper.pdf", "paper.pdf", "application/pdf", false},
    };
    int64_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.addFile(c.path, ImageFixtures::jpegBytes(ImageFixtures::quadrantImage(40, 30)));
        // Message ids 21 to 23, so each case has its own enclosure and temp name.
        Enclosure* e = receivedMessage(++id, server.url(c.path), c.title, c.type)->enclosure();
        e->startDownloadEnclosure();
        ASSERT_TRUE(waitIdle(e));
        ASSERT_TRUE(e->isDownloaded());
        const auto requests = server.requests();
        const auto& last = requests.back();
        ASSERT_EQ(last.path, c.path);
        if (c.referer) {
            EXPECT_EQ(last.header("referer"), "http://127.0.0.1/");
        } else {
            EXPECT_FALSE(last.hasHeader("referer"));
        }
    }
}

TEST_F(EnclosureDownload, GifIsItsOwnRenditionWithoutAJob) {
    server.addFile("/a/anim.gif", QByteArray("GIF89a not really decoded here"));
    // The type is generic; only the .gif title marks it as an animation.
    Enclosure* e = receivedMessage(31, server.url("/a/anim.gif"), "anim.gif", "application/octet-stream")->enclosure();
    bool jobSeen = false;
    // Both hooks record whether a rendition job is ever running when a path change is announced.
    QObject::connect(e, &Enclosure::bigThumbLocalPathChanged, e, [&] { jobSeen = jobSeen || e->isGeneratingBigThumb(); });
    QObject::connect(e, &Enclosure::localPathChanged, e, [&] { jobSeen = jobSeen || e->isGeneratingBigThumb(); });

    e->startDownloadEnclosure();
    ASSERT_TRUE(TestSupport::waitUntil([e] { return !e->isDownloading(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(e->isDownloaded());
    EXPECT_FALSE(e->isGeneratingBigThumb());
    EXPECT_FALSE(jobSeen);
    EXPECT_EQ(e->bigThumbLocalPath(), e->localPath());
    // The GIF is stored once and doubles as its own rendition, so the cache holds one file.
    EXPECT_EQ(enclosureDirectoryFiles(), QStringList{e->localPath()});
}

TEST_F(EnclosureDownload, RenditionIsScaledOnlyWhenWiderThan960) {
    struct Case {
        int width, height;
        bool newFile;
    };
    // 640 is at or below 960 and is used as is; 2000 × 1000 scales by 0.48 to 960 × 480.
    const Case cases[] = {{640, 480, false}, {2000, 1000, true}};
    int64_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string path = "/p/" + std::to_string(c.width) + ".jpg";
        server.addFile(path, ImageFixtures::jpegBytes(ImageFixtures::quadrantImage(c.width, c.height)));
        Enclosure* e = receivedMessage(++id, server.url(QString::fromStdString(path)), "p.jpg", "image/jpeg")->enclosure();
        SignalCounter renditionChanges(e, &Enclosure::bigThumbLocalPathChanged);
        e->startDownloadEnclosure();
        // The wait is on the rendition, which can end after the download itself.
        ASSERT_TRUE(TestSupport::waitUntil([e] { return e->isBigThumbGenerated(); }, std::chrono::seconds(60)));
        EXPECT_FALSE(e->isGeneratingBigThumb());
        EXPECT_FALSE(e->lastGetEnclosureError().has_value());
        // The rendition path is announced exactly once in either case.
        EXPECT_EQ(renditionChanges.count(), 1);
        const QString bigThumbFile = PathMgr::bigThumbFileName(e->localPath());
        if (c.newFile) {
            EXPECT_EQ(e->bigThumbLocalPath(), bigThumbFile);
            EXPECT_EQ(e->getBigThumbImage().size(), QSize(960, 480));
        } else {
            EXPECT_EQ(e->bigThumbLocalPath(), e->localPath());
            // The small picture must not leave a separate big-thumb file behind.
            EXPECT_FALSE(PathMgr::enclosureExist(bigThumbFile));
            EXPECT_EQ(e->getBigThumbImage().size(), QSize(c.width, c.height));
        }
    }
}

TEST_F(EnclosureDownload, RenditionErrorIsKeptAndTheFileStaysUsable) {
    server.addFile("/p/broken.jpg", QByteArray("this is no JPEG at all"));
    Enclosure* e = receivedMessage(51, server.url("/p/broken.jpg"), "broken.jpg", "image/jpeg")->enclosure();
    e->startDownloadEnclosure();
    ASSERT_TRUE(TestSupport::waitUntil([e] { return e->isDownloaded() && !e->isGeneratingBigThumb(); },
                                       std::chrono::seconds(60)));
    ASSERT_TRUE(e->lastGetEnclosureError().has_value());
    // A rendition failure carries the enclosure's own error domain, not the HTTP one, and marks
    // the enclosure failed while the downloaded file stays in place.
    EXPECT_EQ(e->lastGetEnclosureError()->domain, QStringLiteral("enclosure_error_domain"));
    EXPECT_TRUE(e->isDownloadEnclosureFailed());
    EXPECT_TRUE(e->isDownloaded());
    EXPECT_FALSE(e->isBigThumbGenerated());
}

TEST_F(EnclosureDownload, StoppedDownloadKeepsPartialDataAndReportsNothing) {
    server.addFile("/f/held.bin", patternBytes(100000));
    // The server stops sending after 30000 bytes until released, holding the transfer in flight.
    server.holdAfter("/f/held.bin", 30000);
    Enclosure* e = receivedMessage(61, server.url("/f/held.bin"), "held.bin", "application/octet-stream")->enclosure();
    SignalCounter errorChanges(e, &Enclosure::lastGetEnclosureErrorChanged);
    const QString partial = PathMgr::getTempFilePath(PathMgr::enclosureTempName(61));
    e->startDownloadEnclosure();
    // Waiting on the partial file's size proves the first 30000 bytes reached disk before the
    // stop.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFileInfo(partial).size() == 30000; }, std::chrono::seconds(60)));

    // Only the first stop finds a running transfer to cancel.
    EXPECT_TRUE(e->stopDownloadEnclosure());
    EXPECT_FALSE(e->stopDownloadEnclosure());
    EXPECT_FALSE(e->isDownloading());
    server.release();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server.finishedCount() == 1; }, std::chrono::seconds(60)));
    // The predicate never holds, so this is a fixed 200 ms pause for late callbacks.
    TestSupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));  // let stray calls arrive
    EXPECT_EQ(errorChanges.count(), 0);
    EXPECT_FALSE(e->isDownloadEnclosureFailed());
    // A stop keeps the partial data for a later resume, unlike deletion.
    EXPECT_TRUE(QFile::exists(partial));
}

TEST_F(EnclosureDownload, DeletingDuringDownloadLeavesNoFilesAndCallsNothing) {
    server.addFile("/f/doomed.jpg", ImageFixtures::jpegBytes(ImageFixtures::quadrantImage(1200, 900), 100));
    server.holdAfter("/f/doomed.jpg", 20000);
    VxMessage* m = receivedMessage(71, server.url("/f/doomed.jpg"), "doomed.jpg", "image/jpeg");
    // QPointer turns null when the enclosure is destroyed, which the wait below relies on.
    QPointer<Enclosure> e = m->enclosure();
    const QString partial = PathMgr::getTempFilePath(PathMgr::enclosureTempName(71));
    e->startDownloadEnclosure();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFileInfo(partial).size() == 20000; }, std::chrono::seconds(60)));

    SignalCounter released(e.data(), &Enclosure::willReleaseChanged);
    int callsAfterDeletion = 0;
    QObject::connect(e.data(), &Enclosure::localPathChanged, [&] { ++callsAfterDeletion; });
    QObject::connect(e.data(), &Enclosure::lastGetEnclosureErrorChanged, [&] { ++callsAfterDeletion; });
    m->deleteLocalMsg();
    // Deleting the message announces the enclosure's release once.
    EXPECT_EQ(released.count(), 1);

    // Let the host send the rest of what it holds back; the request thread finishes its part.
    server.release();
    // All three must hold: the server finished sending, no reaper is still alive, and the
    // enclosure is gone. Only then is the file check meaningful.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return server.finishedCount() == 1 && CancelledDownloadReaper::liveCount() == 0 && e.isNull(); },
        std::chrono::seconds(60)));
    EXPECT_EQ(callsAfterDeletion, 0);
    EXPECT_FALSE(QFile::exists(partial));
    // On failure, the names of any leftover files are printed.
    EXPECT_TRUE(enclosureDirectoryFiles().isEmpty()) << enclosureDirectoryFiles().join(",").toStdString();
}

TEST_F(EnclosureDownload, DeletingAfterTheBodyArrivedStillLeavesNoFiles) {
    // The request thread may already be moving the finished body when the row goes: the reaper
    // waits for its last word before removing anything.
    const QByteArray body = patternBytes(5000);
    server.addFile("/f/quick.bin", body);
    VxMessage* m = receivedMessage(72, server.url("/f/quick.bin"), "quick.bin", "application/octet-stream");
    QPointer<Enclosure> e = m->enclosure();
    e->startDownloadEnclosure();
    // The server has sent the whole 5000-byte body before the row is deleted.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server.finishedCount() == 1; }, std::chrono::seconds(60)));
    m->deleteLocalMsg();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return CancelledDownloadReaper::liveCount() == 0 && e.isNull(); },
                                       std::chrono::seconds(60)));
    EXPECT_FALSE(QFile::exists(PathMgr::getTempFilePath(PathMgr::enclosureTempName(72))));
    EXPECT_TRUE(enclosureDirectoryFiles().isEmpty()) << enclosureDirectoryFiles().join(",").toStdString();
}

TEST_F(EnclosureDownload, ThumbnailDownloadFillsThumbLocalPathAndFailureIsAnnounced) {
    const QByteArray thumbnail = ImageFixtures::jpegBytes(ImageFixtures::quadrantImage(40, 30));
    server.addFile("/t/71.png", thumbnail);
    // The attachment URL points at port 1, so only the thumbnail can be fetched.
    VxMessage* m = VxMessage::insertMsgByJsonDic(parseJson(
        QStringLiteral(R"({"msgid":"81","fileurl":"http://127.0.0.1:1/x.doc","filethumb":"%1","filename":"x.doc"})")
            .arg(server.url("/t/71.png").toString())));
    Enclosure* e = m->enclosure();
    m->setLastHeightForView(44.0);
    e->startDownloadThumb();
    ASSERT_TRUE(TestSupport::waitUntil([e] { return e->thumbGetOperation() == nullptr; }, std::chrono::seconds(60)));
    ASSERT_TRUE(e->isThumbDownloaded());
    EXPECT_TRUE(e->thumbLocalPath().startsWith("thumb81"));
    // The thumbnail's name is thumb plus the message id, with the attachment's extension.
    EXPECT_TRUE(e->thumbLocalPath().endsWith(".doc"));  // the attachment's extension, not the thumbnail's
    EXPECT_EQ(readFile(e->absuloteThumbPath()), thumbnail);
    // A thumbnail arrival flags the row for redraw and stamps an update time.
    EXPECT_TRUE(m->needRedraw());
    EXPECT_GT(m->lastUpdateTime(), 0);

    // Nothing listens there, or what answers is no picture: both are failed thumbnails.
    server.addFile("/t/words.png", QByteArray("words, not a picture"));
    for (const QString& url : {QStringLiteral("http://127.0.0.1:1/t.png"), server.url("/t/words.png").toString()}) {
        SCOPED_TRACE(url.toStdString());
        // Clearing the local path makes the enclosure fetch again instead of treating the
        // thumbnail as present.
        e->setThumbLocalPath(QString());
        e->setThumburl(url);
        SignalCounter failed(e, &Enclosure::downloadThumbFailedChanged);
        e->startDownloadThumb();
        ASSERT_TRUE(TestSupport::waitUntil([e] { return e->thumbGetOperation() == nullptr; }, std::chrono::seconds(60)));
        EXPECT_TRUE(e->isDownloadThumbFailed());
        EXPECT_FALSE(e->isThumbDownloaded());
        EXPECT_EQ(failed.count(), 1);
    }
    // Neither failure leaves a file in the thumbnail cache.
    EXPECT_EQ(QDir(PathMgr::getThumbCachePath()).entryList(QDir::Files).size(), 1);  // only the real one
}

TEST_F(EnclosureDownload, TheStatedSizeIsHeldAgainstTheFile) {
    const QByteArray body = patternBytes(50000);
    server.addFile("/f/liar.bin", body);
    struct Case {
        const char* name;
        qint64 stated;
        // Errors are checked by code, with 0 meaning success.
        int code;  // 0: downloaded
    } cases[] = {
        {"as stated", body.size(), 0},
        {"far larger than stated", 1000, HTTPRequest::OversizedDownloadErrorType},
        {"smaller than stated", body.size() + 1, HTTPRequest::IncompleteDownloadErrorType},
    };
    int64_t id = 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Message ids 91 to 93. A stated 1000 against 50000 bytes is oversized; a stated 50001 is
        // incomplete.
        Enclosure* e = receivedMessage(++id, server.url("/f/liar.bin"), "liar.bin", "application/octet-stream", c.stated)->enclosure();
        e->startDownloadEnclosure();
        ASSERT_TRUE(waitIdle(e));
        EXPECT_EQ(e->isDownloaded(), c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(readFile(e->absuloteLocalPath()), body);
            continue;
        }
        ASSERT_TRUE(e->lastGetEnclosureError().has_value());
        EXPECT_EQ(e->lastGetEnclosureError()->code, c.code);
        // A failed size check leaves no stored path.
        EXPECT_TRUE(e->localPath().isEmpty());
    }
}

TEST_F(EnclosureDownload, ThumbnailWithinTheSecondOfTheUpdateTimeStillChangesTheRow) {
    server.addFile("/t/73.png", ImageFixtures::jpegBytes(ImageFixtures::quadrantImage(40, 30)));
    // The service's update time is this very second, as a message just sent has it.
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    VxMessage* m = VxMessage::insertMsgByJsonDic(parseJson(
        QStringLiteral(R"({"msgid":"83","updatetime":"%1","fileurl":"http://127.0.0.1:1/x.doc","filethumb":"%2","filename":"x.doc"})")
            .arg(second)
            .arg(server.url("/t/73.png").toString())));
    // The service's seconds are kept exactly as a double at insertion.
    ASSERT_EQ(m->lastUpdateTime(), static_cast<double>(second));
    Enclosure* e = m->enclosure();
    e->startDownloadThumb();
    ASSERT_TRUE(TestSupport::waitUntil([e] { return e->thumbGetOperation() == nullptr; }, std::chrono::seconds(60)));
    ASSERT_TRUE(e->isThumbDownloaded());
    // Later than the update time, even within its second, and kept as it is by the store.
    EXPECT_GT(m->lastUpdateTime(), static_cast<double>(second));
    EXPECT_TRUE(m->needRedraw());

    // A fractional update time from the service keeps its fraction too.
    VxMessage* fractional = VxMessage::insertMsgByJsonDic(parseJson(QStringLiteral(R"({"msgid":"84","updatetime":"1700000000.25"})")));
    EXPECT_EQ(fractional->lastUpdateTime(), 1700000000.25);
}

// A progress receiver that counts into memory it does not own, so a call after its death is seen.
class CountingProgress : public QObject {
    Q_OBJECT
public:
    // Holds a reference to the caller's counter, which outlives this object.
    explicit CountingProgress(int& calls) : calls_(calls) {}
public slots:
    void setProgress(float) { ++calls_; }

private:
    int& calls_;
};

TEST_F(EnclosureDownload, AProgressReceiverDestroyedDuringTheDownloadIsNeverCalledAgain) {
    const QByteArray body = patternBytes(200000);
    server.addFile("/f/watched.bin", body);
    server.holdAfter("/f/watched.bin", 40000);
    Enclosure* e = receivedMessage(81, server.url("/f/watched.bin"), "watched.bin", "application/octet-stream")->enclosure();
    int calls = 0;
    auto* receiver = new CountingProgress(calls);
    e->startDownloadEnclosure();
    // The receiver is set after the start, while the held transfer is running.
    e->setDownloadEnclosureProgressDelegate(receiver);
    // The receiver hears the first part, then goes away without detaching.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return calls > 0; }, std::chrono::seconds(60)));
    delete receiver;
    // Any later increase can only come from a call reaching the deleted receiver.
    const int callsAtDeath = calls;

    // The host lets go of the connection; the transfer comes to its end (its own retry resumes
    // the rest, or it fails) with nobody listening.
    server.release();
    ASSERT_TRUE(waitIdle(e));
    // Either ending is accepted; the check is only that the dead receiver heard nothing more.
    EXPECT_TRUE(e->isDownloaded() || e->isDownloadEnclosureFailed());
    EXPECT_EQ(calls, callsAtDeath);
}

}  // namespace

#include "enclosure_download_test.moc"

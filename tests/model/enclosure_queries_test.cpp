/*
 * Checks the answers an attachment record derives from its title and MIME type: file type, display
 * name, and the image and GIF flags. It also covers the download-failure test, thumbnail presence,
 * the cache-relative local paths and the choice of share URL. Each test opens its own
 * StoreTestProfile and inserts attachments through the shared store, so no record leaks between
 * tests.
 */
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "net/HTTPRequest.h"
#include "support/StoreTestProfile.h"

#include <gtest/gtest.h>

namespace {

// Needs a live StoreTestProfile in the caller's scope, because the record is inserted into the
// shared store of that profile.
Enclosure* attachment(const QString& title, const QString& type) {
    Enclosure* e = CoredataMgr::shareCoreDataMgr()->insertNewEnclosure();
    e->setTitle(title);
    e->setType(type);
    return e;
}

TEST(EnclosureQueries, TypeAndNameFromTitle) {
    StoreTestProfile profile;
    struct Case {
        QString title, type;
        QString fileType, fileName;
        bool image, gif;
    };
    // The file type is the text after the last dot, with its case kept, so "x.tar.gz" gives "gz".
    // A record is an image by its extension or by a type starting "image/", but "imagex/foo" does
    // not count. An empty or null title falls back to the fixed placeholder name.
    const Case cases[] = {
        {"a.JPG", "application/octet-stream", "JPG", "a.JPG", true, false},
        {"shot", "image/png", "", "shot", true, false},
        {"report", "application/pdf", "", "report", false, false},
        {"x.tar.gz", "application/gzip", "gz", "x.tar.gz", false, false},
        {"Anim.GIF", QString(), "GIF", "Anim.GIF", true, true},
        {"icon.ico", "", "ico", "icon.ico", true, false},
        {"scan.TIFF", "", "TIFF", "scan.TIFF", true, false},
        {"notes.txt", "text/plain", "txt", "notes.txt", false, false},
        {"", "image/jpeg", "", QStringLiteral("未命名"), true, false},
        {QString(), QString(), "", QStringLiteral("未命名"), false, false},
        {"imagefile", "imagex/foo", "", "imagefile", false, false},
    };
    for (const Case& c : cases) {
        // One loop runs every case, so the trace tags each failure with the title and type that
        // caused it.
        SCOPED_TRACE(c.title.toStdString() + " / " + c.type.toStdString());
        Enclosure* e = attachment(c.title, c.type);
        EXPECT_EQ(e->fileType(), c.fileType);
        EXPECT_EQ(e->fileName(), c.fileName);
        EXPECT_EQ(e->isImage(), c.image);
        EXPECT_EQ(e->isGif(), c.gif);
    }
}

TEST(EnclosureQueries, CancelledDownloadIsNotAFailure) {
    StoreTestProfile profile;
    Enclosure* e = attachment("a.pdf", "application/pdf");
    EXPECT_FALSE(e->isDownloadEnclosureFailed());
    // Only a cancellation in the HTTP request domain is excused; a timeout in the same domain
    // counts as a failure.
    e->setLastGetEnclosureError(Error{HTTPRequest::errorDomain(), HTTPRequest::RequestCancelledErrorType, "cancelled"});
    EXPECT_FALSE(e->isDownloadEnclosureFailed());
    e->setLastGetEnclosureError(Error{HTTPRequest::errorDomain(), HTTPRequest::RequestTimedOutErrorType, "slow"});
    EXPECT_TRUE(e->isDownloadEnclosureFailed());
    // Code 4 of another domain is a real failure.
    e->setLastGetEnclosureError(Error{"enclosure_error_domain", 4, ""});
    // The same code in a different domain is a failure, so the check matches the domain and the
    // code together.
    EXPECT_TRUE(e->isDownloadEnclosureFailed());
}

TEST(EnclosureQueries, PathsShareUrlAndPresence) {
    StoreTestProfile profile;
    Enclosure* e = attachment("a.pdf", "application/pdf");
    EXPECT_FALSE(e->haveThumb());
    // A remote URL alone makes the thumbnail present but not downloaded; only a local path makes
    // it downloaded.
    e->setThumburl("http://h/t.png");
    EXPECT_TRUE(e->haveThumb());
    EXPECT_FALSE(e->isThumbDownloaded());
    e->setThumburl(QString());
    e->setThumbLocalPath("thumb1.pdf");
    EXPECT_TRUE(e->haveThumb());
    EXPECT_TRUE(e->isThumbDownloaded());
    // Local paths are stored as bare names and joined to the cache directory on demand.
    EXPECT_EQ(e->absuloteThumbPath(), PathMgr::getThumbCachePath() + "/thumb1.pdf");
    e->setLocalPath("1.pdf");
    EXPECT_TRUE(e->isDownloaded());
    EXPECT_EQ(e->absuloteLocalPath(), PathMgr::getEnclosureCachePath() + "/1.pdf");

    e->setUrl("http://h/long/1.pdf");
    EXPECT_EQ(e->shareUrl(), "http://h/long/1.pdf");
    e->setShorturl("http://s/x");
    // The short URL, once set, takes precedence over the full one.
    EXPECT_EQ(e->shareUrl(), "http://s/x");
    // No big-thumbnail path was ever set, so no image can be loaded.
    EXPECT_TRUE(e->getBigThumbImage().isNull());
}

}  // namespace

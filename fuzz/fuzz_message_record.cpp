// Records made from one message object of the new-message reply, in a store of a temporary
// profile. The input is either a JSON object or, when it does not start with "{", its member values
// cut at 0x01 bytes (content, title, msgid, signature, createtime, updatetime, fileurl, filethumb,
// fileshorturl, filename, filetype, filesize, sealed, envelope), which reaches odd texts far more
// often.
//
// Checked for each record: the decoded text and the attachment's presence, and every file name the
// client later derives from the sender's data (download targets, thumbnail, rendition, upload
// thumbnail, partial data) is one component inside its own directory that the file system accepts.
// Every 64 inputs the store is saved, dropped and read again: each record must come back as it
// was; then the rows are deleted, so one store serves the whole run.
#include "lib/json/JsonReader.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "protocol/HtmlEntityDecoder.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

const char* const kKeys[] = {"content", "title", "msgid", "signature", "createtime", "updatetime",
                             "fileurl", "filethumb", "fileshorturl", "filename", "filetype", "filesize",
                             "sealed", "envelope"};

void appendJsonString(std::string& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7f && u != '"' && u != '\\') {
            out += static_cast<char>(u);
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xf];
        }
    }
    out += '"';
}

JsonValue dictionaryFrom(const uint8_t* data, size_t size) {
    JsonReader reader;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.empty() && bytes.front() == '{') return reader.objectWithData(bytes);
    std::string json = "{";
    size_t at = 0;
    for (size_t k = 0; k < std::size(kKeys) && at <= bytes.size(); ++k) {
        const size_t end = std::min(bytes.find('\x01', at), bytes.size());
        if (k) json += ',';
        json += '"';
        json += kKeys[k];
        json += "\":";
        appendJsonString(json, QString::fromUtf8(bytes.substr(at, end - at)));
        at = end + 1;
    }
    json += '}';
    return reader.objectWithData(json);
}

// `path` is `directory` + "/" + one component the file system accepts.
void requireInside(const QString& path, const QString& directory) {
    require(!directory.isEmpty() && path.startsWith(directory + "/"));
    const QString name = path.mid(directory.size() + 1);
    require(!name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0)));
    require(name.toUtf8().size() <= PathMgr::kMaxFileNameBytes);
    require(QFileInfo(path).absolutePath() == QFileInfo(directory).absoluteFilePath());
}

// Makes and removes the file, as a download or an image job would.
void requireWritable(const QString& path) {
    QFile file(path);
    require(file.open(QIODevice::WriteOnly));
    file.close();
    require(QFile::remove(path));
}

void checkFileNames(const VxMessage* message) {
    const Enclosure* e = message->enclosure();
    const QString enclosures = PathMgr::getEnclosureCachePath();
    const QString thumbs = PathMgr::getThumbCachePath();
    const QString temporary = PathMgr::applicationTemporaryDirectory();
    const int64_t msgID = message->msgID();
    const int64_t ms = 1765540000123;

    const QString local = PathMgr::getEnclosureAbusolutePath(PathMgr::enclosureFileName(msgID, ms, e->title()));
    const QString thumb = PathMgr::getThumbAbusolutePath(PathMgr::thumbFileName(msgID, ms, e->title()));
    const QString localName = QFileInfo(local).fileName();
    const QString big = PathMgr::getEnclosureAbusolutePath(PathMgr::bigThumbFileName(localName));
    const QString uploadThumb = PathMgr::getThumbAbusolutePath(PathMgr::uploadThumbFileName(e->fileName()));
    for (const QString& path : {local, big}) requireInside(path, enclosures);
    for (const QString& path : {thumb, uploadThumb}) requireInside(path, thumbs);
    requireInside(PathMgr::getTempFilePath(PathMgr::enclosureTempName(msgID)), temporary);
    requireInside(PathMgr::getTempFilePath(PathMgr::thumbTempName(msgID)), temporary);
    for (const QString& path : {local, big, thumb, uploadThumb}) requireWritable(path);

    // Sender-chosen texts handed to the joins directly.
    for (const QString& text : {e->title(), e->url(), e->type(), message->signature()}) {
        requireInside(PathMgr::getEnclosureAbusolutePath(text), enclosures);
        requireInside(PathMgr::getThumbAbusolutePath(text), thumbs);
        requireInside(PathMgr::getTempFilePath(text), temporary);
    }
    const QString extension = PathMgr::safeExtension(e->title());
    require(extension.size() <= PathMgr::kMaxExtensionLength && !extension.contains('/') && !extension.contains('\\'));
    for (QChar c : extension) require(c.unicode() >= 0x20 && c.unicode() != 0x7f);
}

struct Expected {
    int64_t objectID;
    QString title, content, signature, url, thumburl, shorturl, fileTitle, type;
    int64_t msgID, fileSize;
    double createTime, lastUpdateTime;
    bool hasEnclosure;
};

Expected expectationOf(const VxMessage* m) {
    const Enclosure* e = m->enclosure();
    return {m->objectID(), m->title(), m->content(), m->signature(),
            e ? e->url() : QString(), e ? e->thumburl() : QString(), e ? e->shorturl() : QString(),
            e ? e->title() : QString(), e ? e->type() : QString(), m->msgID(), e ? e->fileSize() : 0,
            m->createTime(), m->lastUpdateTime(), e != nullptr};
}

// Null and empty texts are different values in a record; both must survive the file.
bool sameText(const QString& a, const QString& b) { return a == b && a.isNull() == b.isNull(); }

std::vector<Expected> batch;

void runEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void reloadAndClear() {
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    require(store->save());
    runEvents();
    CoredataMgr::resetShared();
    runEvents();
    store = CoredataMgr::shareCoreDataMgr();
    for (const Expected& x : batch) {
        VxMessage* m = store->messageWithID(x.objectID);
        require(m != nullptr);
        const Expected y = expectationOf(m);
        require(sameText(x.title, y.title) && sameText(x.content, y.content) && sameText(x.signature, y.signature));
        require(x.msgID == y.msgID && x.createTime == y.createTime && x.lastUpdateTime == y.lastUpdateTime);
        require(x.hasEnclosure == y.hasEnclosure);
        require(sameText(x.url, y.url) && sameText(x.thumburl, y.thumburl) && sameText(x.shorturl, y.shorturl));
        require(sameText(x.fileTitle, y.fileTitle) && sameText(x.type, y.type) && x.fileSize == y.fileSize);
        require(m->toid() == QLatin1String("F"));
        m->deleteMySelf();
    }
    require(store->save());
    runEvents();
    batch.clear();
}
// The store keeps records from one input to the next by design; libFuzzer would take that for a
// leak and scan the whole heap after every input. Leaks still show in the scan at exit.
void withoutLeakScanPerInput(int* argc, char*** argv) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(const_cast<char*>("-detect_leaks=0"));
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    withoutLeakScanPerInput(argc, argv);
    static QCoreApplication app(*argc, *argv);
    static const QString root = [] {
        QString r = QDir::tempPath() + QStringLiteral("/parcelo-fuzz-record-%1").arg(getpid());
        QDir(r).removeRecursively();
        QDir().mkpath(r);
        return r;
    }();
    AppPaths::setProfileRoot(root);
    User::defaultUser()->setToid(QStringLiteral("F"));
    require(CoredataMgr::shareCoreDataMgr()->save());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const JsonValue dic = dictionaryFrom(data, size);
    if (!dic.isObject()) return 0;

    VxMessage* m = VxMessage::insertMsgByJsonDic(dic);
    require(m != nullptr && m->toid() == QLatin1String("F"));
    const QString content = dic["content"].toText();
    if (dic["sealed"].toText() == QLatin1String("1")) {
        // Nobody but this profile's key could have sealed it: it shows as a message that cannot
        // be opened, never as the ciphertext.
        require(m->isSealed());
        require(content.isEmpty() ? m->content().isNull() : m->content() == VxMessage::unopenableText());
    } else {
        require(!m->isSealed());
        require(content.isEmpty() ? m->content().isNull() : m->content() == HtmlEntityDecoder::decode(content));
    }
    require(m->msgID() == dic["msgid"].toInt64());
    require(m->haveEnclosure() == !dic["fileurl"].toText().isEmpty());
    if (m->haveEnclosure()) {
        Enclosure* e = m->enclosure();
        require(e->message() == m && e->url() == dic["fileurl"].toText());
        (void)e->isImage();
        (void)e->isGif();
        require(!e->shareUrl().isEmpty() && !e->fileName().isEmpty());
        require(m->shareContent().contains(e->shareUrl()));
        checkFileNames(m);
    }
    batch.push_back(expectationOf(m));
    if (batch.size() >= 64) reloadAndClear();
    runEvents();
    return 0;
}

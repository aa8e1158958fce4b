/*
 * Prints the stored messages either as tab-separated text lines or as compact JSON objects, one
 * per line. run walks the message list in its own order, skips null entries and formats each
 * message with textLine or jsonLine. The helpers in the anonymous namespace keep every text on one
 * line, turn null texts into JSON null and fall back to a placeholder for an untitled attachment.
 */
#include "cli/ListCommand.h"

#include "cli/UploadStateText.h"
#include "lib/core/OptionParser.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/VxMessage.h"
#include "service/MyHelper.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {
// Uses the attachment's title, not its stored file name; an empty title is shown as "unnamed".
QString attachmentName(const Enclosure* enclosure) {
    return enclosure->title().isEmpty() ? QStringLiteral("unnamed") : enclosure->title();
}

QString readableTime(const VxMessage* message) {
    // createTime is in seconds, possibly fractional; for example 1.5 becomes 1500 ms, and any
    // fraction below a millisecond is cut off by the cast.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(message->createTime() * 1000.0));
    return MyHelper::shareHelper()->getReadableTime(
        date, QDateTime::currentDateTime(), QStringLiteral("today %1"), QStringLiteral("yesterday %1"));
}

// One line per message: tabs and line breaks inside the texts would break the columns.
QString oneLine(QString text) {
    // "\r\n" has to be replaced before the single characters: "a\r\nb" becomes "a b" rather than
    // "a  b".
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

// A null QString becomes JSON null and an empty one stays "", so a script can tell a missing text
// from an empty one.
QJsonValue textOrNull(const QString& text) { return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text); }
}  // namespace

QString ListCommand::summary() const { return QStringLiteral("show the stored messages (--json for scripts)"); }

QString ListCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo list [--json]\n"
        "\n"
        "Prints the stored messages of this account, newest first, one per line:\n"
        "id, time, title, text and attachment (name and size), separated by tabs.\n"
        "--json prints one JSON object per message instead, with the members id, time (seconds\n"
        "since 1970), readableTime, title, text, signature, sealed (true when the sender's page\n"
        "sealed it to this device; then also opened, false when this device cannot open it) and\n"
        "attachment (null, or an object with name, size, readableSize, url and type).\n"
        "Without messages it says so (\"no messages\"); --json then prints nothing.");
}

bool ListCommand::parseArguments(const QStringList& arguments, QString* problem) {
    OptionParser parser;
    parser.flag({QStringLiteral("--json")}, &json_);
    if (!parser.parse(QStringList{name()} + arguments)) {
        *problem = parser.problem();
        return false;
    }
    // Any positional argument is refused, and only the first one is named in the problem.
    if (parser.arguments().isEmpty()) return true;
    *problem = QStringLiteral("unknown argument %1").arg(parser.arguments().front());
    return false;
}

QString ListCommand::textLine(const VxMessage* message) {
    QStringList columns;
    columns << QString::number(message->msgID()) << readableTime(message) << oneLine(message->title())
            << oneLine(message->content());
    // The attachment column is always present, empty when there is none, so the optional upload
    // column is always the sixth.
    if (const Enclosure* enclosure = message->enclosure()) {
        QString attachment = oneLine(attachmentName(enclosure));
        // The size is added only when it is positive: a size of 0 or -1 shows the name alone.
        if (enclosure->fileSize() > 0)
            attachment += QStringLiteral(" (%1)").arg(MyHelper::shareHelper()->convertSizeToReadable(static_cast<uint64_t>(enclosure->fileSize())));
        columns << attachment;
    } else {
        columns << QString();
    }
    // Phone-made photos also say where their upload stands.
    const QString upload = UploadStateText::listColumn(message);
    // So a line has five columns, or six for a message with an upload state.
    if (!upload.isEmpty()) columns << upload;
    return columns.join(QLatin1Char('\t'));
}

QString ListCommand::jsonLine(const VxMessage* message) {
    QJsonObject object;
    object.insert(QStringLiteral("id"), QJsonValue(static_cast<qint64>(message->msgID())));
    // Whole seconds only: the fraction of createTime is dropped, unlike the millisecond time used
    // for readableTime.
    object.insert(QStringLiteral("time"), QJsonValue(static_cast<qint64>(message->createTime())));
    object.insert(QStringLiteral("readableTime"), readableTime(message));
    object.insert(QStringLiteral("title"), textOrNull(message->title()));
    object.insert(QStringLiteral("text"), textOrNull(message->content()));
    object.insert(QStringLiteral("signature"), textOrNull(message->signature()));
    object.insert(QStringLiteral("sealed"), message->isSealed());
    // "opened" appears only for sealed messages, so its absence means not sealed rather than not
    // opened.
    if (message->isSealed()) object.insert(QStringLiteral("opened"), message->sealed() == VxMessage::SealedOpened);
    if (const Enclosure* enclosure = message->enclosure()) {
        QJsonObject attachment;
        attachment.insert(QStringLiteral("name"), attachmentName(enclosure));
        // "size" keeps the raw value, even a negative one, while readableSize clamps it to 0
        // before formatting.
        attachment.insert(QStringLiteral("size"), QJsonValue(static_cast<qint64>(enclosure->fileSize())));
        attachment.insert(QStringLiteral("readableSize"),
                          MyHelper::shareHelper()->convertSizeToReadable(static_cast<uint64_t>(std::max<int64_t>(0, enclosure->fileSize()))));
        attachment.insert(QStringLiteral("url"), textOrNull(enclosure->url()));
        attachment.insert(QStringLiteral("type"), textOrNull(enclosure->type()));
        object.insert(QStringLiteral("attachment"), attachment);
    } else {
        object.insert(QStringLiteral("attachment"), QJsonValue(QJsonValue::Null));
    }
    // The upload object is added only for phone-made messages; for others the member is absent
    // rather than null.
    if (UploadStateText::isPhoneMade(message)) {
        QJsonObject upload;
        upload.insert(QStringLiteral("state"), message->currentState());
        upload.insert(QStringLiteral("name"), UploadStateText::stateName(message->currentState()));
        upload.insert(QStringLiteral("meaning"), UploadStateText::stateMeaning(message->currentState()));
        upload.insert(QStringLiteral("failed"), message->uploadFailed());
        object.insert(QStringLiteral("upload"), upload);
    }
    // Compact output has no line breaks, so every object fits on one line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void ListCommand::run() {
    FetchedResultsController* messages = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    // The count is used again below to decide on the "no messages" line.
    const int count = messages->numberOfObjects();
    for (int i = 0; i < count; ++i) {
        const VxMessage* message = messages->objectAtIndex(i);
        if (!message) continue;
        printLine(json_ ? jsonLine(message) : textLine(message));
    }
    // An empty answer looks like a fault to a person; a script reading JSON lines wants none.
    if (count == 0 && !json_) printLine(QStringLiteral("no messages"));
    finish(kExitSuccess);
}

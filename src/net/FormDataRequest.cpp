/*
 * Builds a form post's body from the values and file parts that the setters collect. The setters
 * only record parts, each replacing any earlier part with the same key. Nothing is read or encoded
 * until the base request calls buildPostBody at start. That call checks the files, picks
 * URL-encoding or multipart, sets Content-Type and Content-Length, switches a bodiless method to
 * POST, and hands the pieces over through setPostBody.
 */
#include "net/FormDataRequest.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>
#include <QUuid>

namespace {
// The content type used when a caller gives none and none is found for the file's extension.
QString octetStream() { return QStringLiteral("application/octet-stream"); }

// Names and file names sit inside a quoted header parameter: a quote or a line break there would
// end the parameter or the header early, so they are percent-escaped as browsers do.
QByteArray quotedParameter(const QString& text) {
    // Example: the file name a"b.jpg is sent as a%22b.jpg. Every other character, a percent sign
    // included, passes through as its UTF-8 bytes.
    QByteArray bytes = text.toUtf8();
    bytes.replace("\"", "%22");
    bytes.replace("\r", "%0D");
    bytes.replace("\n", "%0A");
    return bytes;
}
}  // namespace

std::unique_ptr<FormDataRequest> FormDataRequest::requestWithURL(const QUrl& url) {
    return std::make_unique<FormDataRequest>(url);
}

FormDataRequest::FormDataRequest(const QUrl& url, QObject* parent) : HTTPRequest(url, parent) {
    setRequestMethod(QStringLiteral("POST"));
}

FormDataRequest::~FormDataRequest() = default;

void FormDataRequest::setPostValue(const QString& value, const QString& key) {
    // Replace rather than add: the entry moves to the end of the list, so a value set again is
    // sent after the others.
    postData_.removeIf([&key](const QPair<QString, QString>& entry) { return entry.first == key; });
    postData_.append({key, value});
}

void FormDataRequest::setFile(const QString& filePath, const QString& fileName, const QString& contentType,
                              const QString& key) {
    // Path parts and in-memory parts share one list, so a setData with the same key replaces this
    // part too, and the other way round.
    fileData_.removeIf([&key](const FileData& entry) { return entry.key == key; });
    FileData part;
    part.key = key;
    part.filePath = filePath;
    part.fileName = fileName.isNull() ? QFileInfo(filePath).fileName() : fileName;
    if (contentType.isNull()) {
        // MatchExtension looks only at the name and never opens the file, so a path that does not
        // exist yet still gets a type. An unknown extension gives the default type, which is sent
        // as octet-stream.
        QMimeType type = QMimeDatabase().mimeTypeForFile(filePath, QMimeDatabase::MatchExtension);
        part.contentType = (type.isValid() && !type.isDefault()) ? type.name() : octetStream();
    } else {
        part.contentType = contentType;
    }
    fileData_.append(part);
}

void FormDataRequest::setData(const QByteArray& data, const QString& fileName, const QString& contentType,
                              const QString& key) {
    fileData_.removeIf([&key](const FileData& entry) { return entry.key == key; });
    FileData part;
    part.key = key;
    part.data = data;
    // Only a null name becomes "file"; an empty, non-null name is sent as an empty filename.
    part.fileName = fileName.isNull() ? QStringLiteral("file") : fileName;
    part.contentType = contentType.isNull() ? octetStream() : contentType;
    fileData_.append(part);
}

void FormDataRequest::buildPostBody() {
    for (const FileData& part : fileData_) {
        // Only parts given as paths are checked; in-memory parts have nothing on disk to find.
        if (part.filePath.isEmpty()) continue;
        QFileInfo info(part.filePath);
        // The files are checked when the request starts, not when they are set. The first missing
        // one fails the request, and no body is set.
        if (!info.exists() || info.isDir()) {
            failWithError(Error{errorDomain(), InternalErrorWhileBuildingRequestType,
                                QStringLiteral("No file exists at %1").arg(part.filePath)});
            return;
        }
    }

    std::vector<BodyPart> body;
    // URL-encoding is used only when there are no file parts, so one file forces multipart
    // whatever postFormat says. With no values either, nothing is set: no body, no Content-Type,
    // no Content-Length, and the method stays as it was.
    if (fileData_.isEmpty() && postFormat_ == URLEncodedPostFormat) {
        if (postData_.isEmpty()) return;
        QByteArray encoded;
        for (const auto& [key, value] : postData_) {
            if (!encoded.isEmpty()) encoded += '&';
            // Example: a=1 and b="x y" encode as "a=1&b=x%20y".
            encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
        }
        addRequestHeader(QStringLiteral("Content-Type"),
                         QStringLiteral("application/x-www-form-urlencoded; charset=%1").arg(stringEncodingName()));
        body.push_back({encoded, {}});
    } else {
        // Each request gets a fresh UUID after a fixed prefix, so the content of a part is
        // unlikely to contain the boundary.
        QByteArray boundary = "0xKhTmLbOuNdArY-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        addRequestHeader(QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data; charset=%1; boundary=%2")
                                                             .arg(stringEncodingName(), QString::fromLatin1(boundary)));
        // The leading CRLF ends the previous part's content before the next delimiter starts.
        QByteArray separator = "\r\n--" + boundary + "\r\n";
        // Text between file contents is gathered into one piece; each file stays a piece of its own
        // so it is read from disk while sending.
        QByteArray text = "--" + boundary + "\r\n";
        // The first part follows the opening delimiter directly; every later part, value or file,
        // gets a separator first.
        bool first = true;
        for (const auto& [key, value] : postData_) {
            if (!first) text += separator;
            first = false;
            text += "Content-Disposition: form-data; name=\"" + quotedParameter(key) + "\"\r\n\r\n";
            text += value.toUtf8();
        }
        for (const FileData& part : fileData_) {
            if (!first) text += separator;
            first = false;
            text += "Content-Disposition: form-data; name=\"" + quotedParameter(part.key) + "\"; filename=\"" +
                    quotedParameter(part.fileName) + "\"\r\n";
            text += "Content-Type: " + part.contentType.toUtf8() + "\r\n\r\n";
            if (part.filePath.isEmpty()) {
                text += part.data;
            } else {
                // The text so far is flushed as a piece of its own and the file becomes the next
                // piece. One value plus one path part gives three pieces: the headers of both
                // parts, the file, and "\r\n--<boundary>--\r\n".
                body.push_back({text, {}});
                text.clear();
                body.push_back({{}, part.filePath});
            }
        }
        // The closing delimiter; it also ends the last part's content.
        text += "\r\n--" + boundary + "--\r\n";
        body.push_back({text, {}});
    }

    qint64 length = 0;
    // File sizes are read now. startAsynchronous measures the pieces again when it builds the
    // transfer.
    for (const BodyPart& part : body) length += part.filePath.isEmpty() ? part.bytes.size() : QFileInfo(part.filePath).size();
    addRequestHeader(QStringLiteral("Content-Length"), QString::number(length));
    QString method = requestMethod().toUpper();
    // A request with a body must not use these methods; any other method, such as PUT, is kept.
    if (method == QLatin1String("GET") || method == QLatin1String("DELETE") || method == QLatin1String("HEAD")) {
        setRequestMethod(QStringLiteral("POST"));
    }
    setPostBody(std::move(body));
}

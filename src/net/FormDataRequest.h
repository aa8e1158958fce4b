#pragma once

#include "net/HTTPRequest.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// A request that posts form values and files. It starts with requestMethod "POST"; a "GET",
// "DELETE" or "HEAD" method is turned into "POST" when there is a body.
//
// With at least one file part (or postFormat MultipartFormDataPostFormat) the body is
// multipart/form-data with a fresh boundary per request: the plain values in the order set, then
// the file parts in the order set. File parts given as paths are streamed from disk while sending,
// so a large file never sits in memory. Otherwise the body is URL-encoded.
class FormDataRequest : public HTTPRequest {
    Q_OBJECT
public:
    enum PostFormat { MultipartFormDataPostFormat = 0, URLEncodedPostFormat = 1 };

    // One file part: the data is the file at `filePath` when that is not empty, else `data`.
    struct FileData {
        QString key;
        QString fileName;
        QString contentType;
        QString filePath;
        QByteArray data;
    };

    static std::unique_ptr<FormDataRequest> requestWithURL(const QUrl& url);
    explicit FormDataRequest(const QUrl& url, QObject* parent = nullptr);
    ~FormDataRequest() override;

    // Removes every value with `key`, then appends (key, value).
    void setPostValue(const QString& value, const QString& key);
    // Removes every file part with `key`, then appends one for the file at `filePath`. A null
    // `fileName` becomes the path's last component; a null `contentType` becomes the MIME type
    // registered for the file's extension, or "application/octet-stream". A path that does not
    // exist or is a directory makes the request fail with code 6, "No file exists at <path>", when
    // it is started.
    void setFile(const QString& filePath, const QString& fileName, const QString& contentType, const QString& key);
    // As setFile, with the part's bytes given in memory (a null content type becomes
    // "application/octet-stream").
    void setData(const QByteArray& data, const QString& fileName, const QString& contentType, const QString& key);

    const QList<QPair<QString, QString>>& postData() const { return postData_; }
    const QList<FileData>& fileData() const { return fileData_; }
    // The character set of the values and of the "charset" parameter: always UTF-8 ("utf-8").
    QString stringEncodingName() const { return QStringLiteral("utf-8"); }
    // URLEncodedPostFormat by default; any file part makes the body multipart.
    PostFormat postFormat() const { return postFormat_; }
    void setPostFormat(PostFormat format) { postFormat_ = format; }

protected:
    void buildPostBody() override;

private:
    QList<QPair<QString, QString>> postData_;
    QList<FileData> fileData_;
    PostFormat postFormat_ = URLEncodedPostFormat;
};

/*
 * Reproduces the web page's two-step send: an optional multipart upload to /api/upload that
 * returns a file hash and name, then a JSON message to /api/send that names that file. Both public
 * functions end in post, which turns the /api/send reply into a WebSent. Any failed step leaves
 * msgID at 0 and receipt empty. The sealed variant always uploads under the name "blob" and marks
 * the message sealed, with the envelope attached to the file entry.
 */
#include "support/WebSender.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {
WebSent post(httplib::Client& client, const QJsonObject& body) {
    WebSent sent;
    auto reply = client.Post("/api/send", QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    // A missing reply or any status other than 200 returns the default WebSent. A 200 without a
    // "msgid" key also gives msgID 0, because toInteger of an absent value is 0.
    if (!reply || reply->status != 200) return sent;
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object();
    sent.msgID = answer["msgid"].toInteger();
    sent.receipt = answer["receipt"].toString().toStdString();
    return sent;
}
}  // namespace

WebSent sendFromWeb(int port, const QString& toid, const QString& content, const QString& fileName,
                    const QByteArray& data) {
    WebSent sent;
    httplib::Client client("127.0.0.1", port);
    // The empty password and signature are what the page sends for a number that has no send
    // password.
    QJsonObject body{{"to", toid}, {"password", ""}, {"content", content}, {"signature", ""}};
    // isNull, not isEmpty: an empty but non-null name still takes the upload path, which sendFile
    // relies on.
    if (!fileName.isNull()) {
        const httplib::MultipartFormDataItems items = {
            {"to", toid.toStdString(), "", ""},
            {"password", "", "", ""},
            {"file", data.toStdString(), fileName.toStdString(), "application/octet-stream"},
        };
        auto uploaded = client.Post("/api/upload", items);
        if (!uploaded || uploaded->status != 200) return sent;
        // If the upload reply has no "file" object, hash and name are undefined JSON values and
        // the send still goes ahead with them.
        const QJsonObject file = QJsonDocument::fromJson(QByteArray::fromStdString(uploaded->body)).object()["file"].toObject();
        body["file"] = QJsonObject{{"hash", file["hash"]}, {"name", file["name"]}};
    }
    return post(client, body);
}

WebSent sendSealedFileFromWeb(int port, const QString& toid, const QByteArray& encrypted, const QByteArray& envelope) {
    httplib::Client client("127.0.0.1", port);
    const httplib::MultipartFormDataItems items = {
        {"to", toid.toStdString(), "", ""},
        {"password", "", "", ""},
        {"file", encrypted.toStdString(), "blob", "application/octet-stream"},
    };
    auto uploaded = client.Post("/api/upload", items);
    if (!uploaded || uploaded->status != 200) return {};
    const QJsonObject file = QJsonDocument::fromJson(QByteArray::fromStdString(uploaded->body)).object()["file"].toObject();
    // The message always names the file "sealed", not the uploaded "blob". The envelope is base64
    // text, so reading it as Latin-1 keeps every byte unchanged.
    const QJsonObject sealedFile{{"hash", file["hash"]}, {"name", "sealed"}, {"envelope", QString::fromLatin1(envelope)}};
    const QJsonObject body{{"to", toid}, {"password", ""}, {"content", ""}, {"signature", ""}, {"sealed", true}, {"file", sealedFile}};
    return post(client, body);
}

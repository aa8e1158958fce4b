#include "support/ReferenceServiceProcess.h"

#include <httplib.h>

#include <QUrl>

#include "lib/json/JsonReader.h"
#include "support/WebSender.h"

JsonValue ReferenceServiceProcess::photos(const QString& toid, const QString& password) const {
    httplib::Client client("127.0.0.1", port());
    const std::string body = QStringLiteral(R"({"to":"%1","password":"%2"})").arg(toid, password).toStdString();
    auto res = client.Post("/api/photos", body, "application/json");
    if (!res) return JsonValue();
    JsonReader reader;
    return reader.objectWithData(std::string_view(res->body))["photos"];
}

int64_t ReferenceServiceProcess::sendFile(const QString& toid, const QString& content, const QString& fileName,
                                          const QByteArray& data) const {
    return sendFromWeb(port(), toid, content, fileName.isNull() ? QStringLiteral("") : fileName, data).msgID;
}

QByteArray ReferenceServiceProcess::get(const QString& url) const {
    const QUrl u(url);
    httplib::Client client("127.0.0.1", u.port());
    std::string target = u.path(QUrl::FullyEncoded).toStdString();
    if (u.hasQuery()) target += "?" + u.query(QUrl::FullyEncoded).toStdString();
    auto res = client.Get(target);
    if (!res || res->status != 200) return QByteArray();
    return QByteArray::fromStdString(res->body);
}

int64_t ReferenceServiceProcess::sendText(const QString& toid, const QString& content) const {
    return sendFromWeb(port(), toid, content).msgID;
}

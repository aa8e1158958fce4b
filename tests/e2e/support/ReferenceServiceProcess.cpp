#include "support/ReferenceServiceProcess.h"

#include "support/WebSender.h"
#include "TestSupport.h"
#include "lib/json/JsonReader.h"

#include <QRegularExpression>
#include <QUrl>

#include <httplib.h>

ReferenceServiceProcess::ReferenceServiceProcess(const QStringList& extraArguments) {
    const QString data = TestSupport::makeTempDir(QStringLiteral("parcelo-e2e-service"));
    process_.setProgram(TestSupport::binaryPath(QStringLiteral("parcelo-service")));
    // Port 0 lets the OS pick a free port, so the real port is known only from the service's
    // output, which is why the constructor reads its stdout.
    process_.setArguments(QStringList{"--listen", "127.0.0.1:0", "--data", data} + extraArguments);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    QByteArray out;
    const QRegularExpression listening(QStringLiteral("listening on (https?)://127\\.0\\.0\\.1:(\\d+)"));
    // Output is appended to out across polls, so a banner split over two reads still matches. The
    // wait ends when a port is seen or the process has exited; if the process exits or 60 seconds
    // pass first, no port or scheme is recorded.
    TestSupport::waitUntil(
        [&] {
            process_.waitForReadyRead(50);
            out += process_.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(out));
            if (match.hasMatch()) {
                scheme_ = match.captured(1);
                port_ = match.captured(2).toInt();
            }
            return port_ != 0 || process_.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
}

ReferenceServiceProcess::~ReferenceServiceProcess() {
    process_.terminate();
    if (!process_.waitForFinished(20000)) process_.kill();
    process_.waitForFinished(5000);
}

JsonValue ReferenceServiceProcess::photos(const QString& toid, const QString& password) const {
    httplib::Client client("127.0.0.1", port_);
    // The body is built by substituting the number and password into a fixed JSON template.
    const std::string body = QStringLiteral(R"({"to":"%1","password":"%2"})").arg(toid, password).toStdString();
    auto res = client.Post("/api/photos", body, "application/json");
    // A failed connection gives a default JsonValue; the reply status is not looked at.
    if (!res) return JsonValue();
    JsonReader reader;
    return reader.objectWithData(std::string_view(res->body))["photos"];
}

int64_t ReferenceServiceProcess::sendFile(const QString& toid, const QString& content, const QString& fileName,
                                          const QByteArray& data) const {
    // sendFromWeb uploads only for a non-null name, so a null fileName becomes an empty non-null
    // string and the file is always uploaded.
    return sendFromWeb(port_, toid, content, fileName.isNull() ? QStringLiteral("") : fileName, data).msgID;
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
    return sendFromWeb(port_, toid, content).msgID;
}

void ReferenceServiceProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // The grace period here is 5 seconds, shorter than the destructor's 20.
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
}

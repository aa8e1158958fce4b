#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// A scripted stand-in for the service API on a loopback port, for the client's tests. It checks
// every request it receives on its own terms (the signature is recomputed here with Qt's MD5, the
// escaping of every value is checked byte by byte) and answers each method with a scripted plain
// JSON text, enciphered like the real service's replies.
class FakeService {
public:
    struct Request {
        QString path;
        QString rawQuery;
        // Member names in the order they arrived, and their decoded values.
        QStringList names;
        std::map<QString, QString> members;
        // Raw (still escaped) values as they arrived.
        std::map<QString, QString> rawMembers;
        // What is wrong with the request; empty for a well-formed, correctly signed one.
        QStringList problems;

        QString method() const { return value("method"); }
        bool has(const QString& name) const { return members.count(name) > 0; }
        QString value(const QString& name) const {
            auto it = members.find(name);
            return it == members.end() ? QString() : it->second;
        }
    };

    // Answers a request with a plain reply body (the service enciphers it), or with an empty
    // array to drop the connection without an answer.
    using Handler = std::function<QByteArray(const Request&)>;

    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:<port>"
    QString host() const;

    // The handler of one method ("Main.regDevice"). Methods without a handler answer errno 1.
    // "Main.getServerTimestamp" answers the server time 1700000000 unless scripted.
    void on(const QString& method, Handler handler);
    // A fixed reply for one method.
    void answer(const QString& method, const QByteArray& plainReply);

    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const QString& method) const;
    int count(const QString& method) const;
    int total() const;
    void clearRequests();

    // `{"errno":<code>,"data":<dataJson>}`, or without data when `dataJson` is empty.
    static QByteArray reply(int code, const QByteArray& dataJson = QByteArray());
    // Parses and checks a raw query the way the service does.
    static Request parse(const QString& path, const QString& rawQuery);
    // Enciphers a plain reply with the envelope key.
    static QByteArray encipher(const QByteArray& plain);

    static constexpr qint64 kServerTime = 1700000000;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

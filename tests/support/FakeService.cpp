#include "support/FakeService.h"

#include "lib/des/DES_Base64.h"

#include <QCryptographicHash>
#include <QUrl>

#include <httplib.h>

#include <algorithm>
#include <thread>

namespace {
// The signing key and the envelope key as the service knows them.
constexpr char kSigningKey[] = "7c1e09ab44d2f8e6a53b0d9c2e71f4a8";
// kSigningKey is appended to the signing text in parse(), and kEnvelopeKey enciphers every reply.
constexpr char kEnvelopeKey[] = "Pv3!mRx8";

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Lower-case hex is rejected, so "%2f" is reported as badly escaped while "%2F" passes.
bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
}  // namespace

// The mutex guards handlers and requests, which both the server thread and the test thread touch.
struct FakeService::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex mutex;
    std::map<QString, Handler> handlers;
    std::vector<Request> requests;
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
    // Registered before the server starts, so the timestamp call always has an answer unless a
    // test replaces it.
    answer(QStringLiteral("Main.getServerTimestamp"), reply(0, QByteArray::number(kServerTime)));
    impl_->server.Get("/intf.php", [this](const httplib::Request& req, httplib::Response& res) {
        // The query is cut from the raw target so that its escaping is checked exactly as sent.
        const std::string& target = req.target;
        const auto question = target.find('?');
        const QString rawQuery = question == std::string::npos ? QString() : QString::fromStdString(target.substr(question + 1));
        Request request = parse(QString::fromStdString(req.path), rawQuery);
        // The handler is copied under the lock and run after the lock is released. A handler may
        // therefore call on() or requests() without blocking on the non-recursive mutex.
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            impl_->requests.push_back(request);
            auto it = impl_->handlers.find(request.method());
            if (it != impl_->handlers.end()) handler = it->second;
        }
        // A method with no handler gets {"errno":1}.
        const QByteArray plain = handler ? handler(request) : reply(1);
        if (plain.isEmpty()) {
            // Dropping the connection: an empty, unreadable reply would be the client's -1000.
            res.status = 500;
            res.set_header("Connection", "close");
            return;
        }
        const QByteArray body = encipher(plain);
        res.set_content(body.constData(), static_cast<size_t>(body.size()), "application/octet-stream");
    });
    // One request per connection: a kept-alive connection would hold the server's stop for seconds.
    impl_->server.set_keep_alive_max_count(1);
    // Binding before the thread starts makes port_ valid for host() as soon as construction
    // returns.
    port_ = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::yield();
}

FakeService::~FakeService() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

QString FakeService::host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

void FakeService::on(const QString& method, Handler handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->handlers[method] = std::move(handler);
}

void FakeService::answer(const QString& method, const QByteArray& plainReply) {
    on(method, [plainReply](const Request&) { return plainReply; });
}

// Returns a copy taken under the lock; requestsFor, count and total all work on such a copy.
std::vector<FakeService::Request> FakeService::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::vector<FakeService::Request> FakeService::requestsFor(const QString& method) const {
    std::vector<Request> matching;
    for (const Request& r : requests())
        if (r.method() == method) matching.push_back(r);
    return matching;
}

int FakeService::count(const QString& method) const { return static_cast<int>(requestsFor(method).size()); }

int FakeService::total() const { return static_cast<int>(requests().size()); }

void FakeService::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requests.clear();
}

// dataJson is spliced in unquoted, so it must already be JSON. For example, reply(0, "123") gives
// {"errno":0,"data":123} and reply(1) gives {"errno":1}.
QByteArray FakeService::reply(int code, const QByteArray& dataJson) {
    QByteArray text = "{\"errno\":" + QByteArray::number(code);
    if (!dataJson.isEmpty()) text += ",\"data\":" + dataJson;
    return text + "}";
}

QByteArray FakeService::encipher(const QByteArray& plain) { return DES_Base64::encipher(plain, kEnvelopeKey).value(); }

FakeService::Request FakeService::parse(const QString& path, const QString& rawQuery) {
    Request request;
    request.path = path;
    request.rawQuery = rawQuery;
    if (path != QLatin1String("/intf.php")) request.problems << QStringLiteral("path %1").arg(path);
    const QStringList pairs = rawQuery.split(QLatin1Char('&'));
    QString sign;
    for (int i = 0; i < pairs.size(); ++i) {
        const QString& pair = pairs[i];
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Covers a pair with no '=' or an empty name; an empty query splits into one empty pair
        // and is reported here.
        if (eq <= 0) {
            request.problems << QStringLiteral("malformed pair '%1'").arg(pair);
            continue;
        }
        const QString name = pair.left(eq);
        const QString raw = pair.mid(eq + 1);
        const QByteArray rawBytes = raw.toLatin1();
        // Every raw byte must be unreserved or start a %XX escape with upper-case hex; only the
        // first bad byte in each value is reported.
        for (qsizetype k = 0; k < rawBytes.size(); ++k) {
            const char c = rawBytes[k];
            if (isUnreserved(c)) continue;
            if (c == '%' && k + 2 < rawBytes.size() && isUpperHex(rawBytes[k + 1]) && isUpperHex(rawBytes[k + 2])) {
                k += 2;
                continue;
            }
            request.problems << QStringLiteral("badly escaped value of %1: %2").arg(name, raw);
            break;
        }
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(rawBytes));
        // _sign is kept out of members and names, and must be the last pair.
        if (name == QLatin1String("_sign")) {
            if (i != pairs.size() - 1) request.problems << QStringLiteral("_sign is not last");
            sign = value;
            continue;
        }
        // A repeated name is reported and listed twice in names, and its later value wins.
        if (request.members.count(name)) request.problems << QStringLiteral("repeated member %1").arg(name);
        request.names << name;
        request.members[name] = value;
        request.rawMembers[name] = raw;
    }
    // The signature: every member but _sign, by name in byte order, name then decoded value,
    // then the signing key; MD5 in lower-case hex.
    std::vector<QByteArray> names;
    // Names are re-sorted as UTF-8 bytes rather than taken in the map's QString order. For
    // example, members b=2 and a=1 sign "a1b2" followed by the key.
    for (const auto& [name, value] : request.members) names.push_back(name.toUtf8());
    std::sort(names.begin(), names.end());
    QByteArray signingText;
    for (const QByteArray& name : names) signingText += name + request.members[QString::fromUtf8(name)].toUtf8();
    signingText += kSigningKey;
    const QByteArray expected = QCryptographicHash::hash(signingText, QCryptographicHash::Md5).toHex();
    if (sign.isEmpty()) request.problems << QStringLiteral("no _sign");
    else if (sign.toLatin1() != expected) request.problems << QStringLiteral("bad _sign %1, expected %2").arg(sign, QString::fromLatin1(expected));
    // The order on the wire is the signing order too.
    QStringList sorted = request.names;
    // names keeps wire order, so any pair out of byte order makes it differ from its sorted copy.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    if (sorted != request.names) request.problems << QStringLiteral("members not in signing order");
    return request;
}

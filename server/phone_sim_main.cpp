// parcelo-phone-sim: plays the phone's side of the service API from the command line, for the
// browser tests and for trying the web front end without a phone.
//   parcelo-phone-sim --service URL --devid HEX32 register          prints the express number
//   parcelo-phone-sim --service URL --devid HEX32 permit PASSWORD   sets the send password ("" clears)
//   parcelo-phone-sim --service URL --devid HEX32 pull              pulls the new messages, deletes
//                                                                   them on the service, prints them
//                                                                   (a sealed one with its sealed
//                                                                   text, envelope and addresses)
//   parcelo-phone-sim --service URL --devid HEX32 pubkey BASE64     publishes a sealing public key
//   parcelo-phone-sim --service URL --devid HEX32 photo FILE.jpg [PASSWORD]
//                                                                   uploads a photo and commits it
//                                                                   (sendMsg), as the phone sends one
//   parcelo-phone-sim --service URL --devid HEX32 bind TOKEN        binds a push token from
//                                                                   /push/register to the number
#include "JsonWriter.h"
#include "lib/core/OptionParser.h"
#include "lib/json/JsonReader.h"
#include "protocol/ParameterSet.h"
#include "protocol/RequestGenerator.h"
#include "protocol/Tools.h"

#include <httplib.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {
// The simulated device's session holds the HTTP client, the device id and the service clock.
// fetchTime() fills in the clock, and common() builds on it, so fetchTime() must succeed before
// any common() request.
struct Phone {
    std::unique_ptr<httplib::Client> client;
    QString devid;
    int64_t serverTime = 0;

    // Signs the parameters into a GET URL for /intf.php and decodes the body into a Reply. When
    // the connection itself fails there is no body, and a default-constructed Reply goes back for
    // the caller's succeeded() check.
    RequestGenerator::Reply call(const ParameterSet& params) {
        const QString url = RequestGenerator::genSignedUrl(QStringLiteral("/intf.php"), params);
        auto res = client->Get(url.toStdString());
        if (!res) return {};
        return RequestGenerator::decodeReply(QByteArray::fromStdString(res->body));
    }

    // Asks the service for its timestamp, using a random tick and a fixed token, and stores it in
    // serverTime. It answers false when the reply does not succeed, and main reports that as the
    // "time" failure.
    bool fetchTime() {
        ParameterSet p;
        p[QStringLiteral("method")] = QStringLiteral("Main.getServerTimestamp");
        // The random 32-bit draw is cast to int32_t, so the tick may be negative.
        p[QStringLiteral("rtick")] = QString::number(static_cast<int32_t>(QRandomGenerator::global()->generate()));
        p[QStringLiteral("_token")] = QStringLiteral("appios");
        const auto reply = call(p);
        if (!reply.succeeded()) return false;
        serverTime = reply.data().toInt64();
        return true;
    }

    // Every device request starts from these parameters, stamped with the stored service time plus
    // 10 instead of the local clock.
    ParameterSet common(const char* method) const {
        return RequestGenerator::genPhoneParams(devid, QString::fromLatin1(method), serverTime + 10);
    }
};

// Reports a failed step together with the code the service answered, and exits with 1. Exit code 2
// is kept for command-line mistakes from usageError.
int fail(const char* what, int code) {
    std::fprintf(stderr, "parcelo-phone-sim: %s failed (errno %d)\n", what, code);
    return 1;
}

const char kUsage[] =
    "usage: parcelo-phone-sim --service URL --devid HEX32 COMMAND\n"
    "  register                 prints the express number\n"
    "  permit PASSWORD          sets the send password (\"\" clears it)\n"
    "  pull                     pulls the new messages, deletes them on the service, prints them\n"
    "  photo FILE.jpg [PASSWORD] uploads a photo and commits it, as the phone sends one\n"
    "  bind TOKEN               binds a push token from /push/register to the number\n";

int usageError(const QString& problem) {
    std::fprintf(stderr, "parcelo-phone-sim: %s\n%s", qPrintable(problem), kUsage);
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    QString serviceText, devidText;
    bool help = false;
    OptionParser parser;
    parser.value(QStringLiteral("--service"), QStringLiteral("URL"), &serviceText);
    // The validator answers an empty string to accept a value, or the message text to refuse it.
    // So devidText stays empty unless the id is exactly 32 hex digits, and the check below turns
    // an empty one into a usage error.
    parser.value(QStringLiteral("--devid"), QStringLiteral("HEX32"), [&devidText](const QString& value) {
        static const QRegularExpression hex32(QStringLiteral("^[0-9A-Fa-f]{32}$"));
        if (!hex32.match(value).hasMatch())
            return QStringLiteral("--devid wants 32 hexadecimal digits, not '%1'").arg(value);
        devidText = value;
        return QString();
    });
    parser.flag({QStringLiteral("--help"), QStringLiteral("-h")}, &help);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) return usageError(parser.problem());
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // How many arguments each command takes, at least and at most.
    const struct {
        const char* name;
        int least, most;
    } commands[] = {{"register", 0, 0}, {"permit", 1, 1}, {"pull", 0, 0},
                    {"bind", 1, 1},     {"photo", 1, 2},  {"pubkey", 1, 1}};
    const QStringList words = parser.arguments();
    if (serviceText.isEmpty() || devidText.isEmpty())
        return usageError(QStringLiteral("--service and --devid are needed"));
    if (words.isEmpty()) return usageError(QStringLiteral("no command given"));
    const auto known = std::find_if(std::begin(commands), std::end(commands),
                                    [&](const auto& c) { return words.front() == QLatin1String(c.name); });
    if (known == std::end(commands))
        return usageError(QStringLiteral("unknown command %1").arg(words.front()));
    // words.size() - 1 counts the command's own arguments. "photo a.jpg" gives 1 and "photo a.jpg
    // pw" gives 2, both inside photo's 1..2, while a bare "permit" gives 0 and is refused.
    if (words.size() - 1 < known->least || words.size() - 1 > known->most)
        return usageError(QStringLiteral("wrong number of arguments for %1").arg(words.front()));
    const std::string service = serviceText.toStdString(), devid = devidText.toStdString();
    const std::string command = words.front().toStdString();
    // haveArgument tells "no argument" apart from an argument that is itself empty, as in permit
    // "".
    const bool haveArgument = words.size() > 1;
    // QStringList::value() answers an empty string past the end, so a missing argument or password
    // becomes "" and the later empty() checks treat it as not given.
    const std::string argument = words.value(1).toStdString(), password = words.value(2).toStdString();

    Phone phone;
    phone.client = std::make_unique<httplib::Client>(service);
    phone.client->set_read_timeout(30);
    phone.devid = QString::fromStdString(devid);
    // The time is fetched first because every common() request below carries it.
    if (!phone.fetchTime()) return fail("time", -1000);

    // Every command registers the device first, because each later request needs the express
    // number (toid) from the registration reply.
    const auto reg = phone.call(phone.common("Main.regDevice"));
    if (!reg.succeeded()) return fail("registration", reg.code);
    const QString toid = reg.data()["toid"].toText();
    if (command == "register") {
        std::printf("%s\n", toid.toStdString().c_str());
        return 0;
    }
    if (command == "permit" && haveArgument) {
        ParameterSet p = phone.common("Main.updatePermit");
        p[QStringLiteral("toid")] = toid;
        // An empty password clears the permit, sending needpermit 0 and an empty permitcode. Any
        // other text turns the permit on, with the text passed through genEncryptedField.
        p[QStringLiteral("needpermit")] = argument.empty() ? QStringLiteral("0") : QStringLiteral("1");
        p[QStringLiteral("permitcode")] =
            argument.empty() ? QString() : RequestGenerator::genEncryptedField(QString::fromStdString(argument));
        const auto reply = phone.call(p);
        if (!reply.succeeded()) return fail("updatePermit", reply.code);
        std::printf("ok\n");
        return 0;
    }
    if (command == "bind" && haveArgument) {
        ParameterSet p = phone.common("Main.updatePushtoken");
        p[QStringLiteral("toid")] = toid;
        p[QStringLiteral("token")] = QString::fromStdString(argument);
        const auto reply = phone.call(p);
        if (!reply.succeeded()) return fail("updatePushtoken", reply.code);
        std::printf("ok\n");
        return 0;
    }
    if (command == "pubkey" && haveArgument) {
        ParameterSet p = phone.common("Main.updatePubkey");
        p[QStringLiteral("toid")] = toid;
        p[QStringLiteral("pubkey")] = QString::fromStdString(argument);
        const auto reply = phone.call(p);
        if (!reply.succeeded()) return fail("updatePubkey", reply.code);
        std::printf("ok\n");
        return 0;
    }
    // The photo goes out in two steps. A multipart POST to /msg/upload answers the file's hash and
    // URL, then a Main.sendMsg request names them, sent from the device's number to itself.
    if (command == "photo" && haveArgument) {
        std::FILE* f = std::fopen(argument.c_str(), "rb");
        if (!f) return fail("reading the photo", -1);
        std::string bytes;
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
        // Takes the name after the last '/'. For "pics/a.jpg" it is "a.jpg". For "a.jpg",
        // find_last_of gives npos, which plus 1 wraps to 0 and keeps the whole string.
        const std::string name = argument.substr(argument.find_last_of('/') + 1);
        httplib::MultipartFormDataItems items = {
            {"Filename", name, "", ""}, {"mobile", "1", "", ""}, {"attach", bytes, name, "image/jpeg"}};
        auto res = phone.client->Post("/msg/upload", items);
        if (!res) return fail("upload", -1);
        const auto up = RequestGenerator::decodeReply(QByteArray::fromStdString(res->body));
        if (!up.succeeded()) return fail("upload", up.code);
        ParameterSet p = phone.common("Main.sendMsg");
        p.erase(QStringLiteral("rtick"));
        p[QStringLiteral("toid")] = toid;
        p[QStringLiteral("fromid")] = toid;
        // Here sendMsg carries the password's MD5, whereas permit sends the genEncryptedField
        // form; an empty password sends an empty permitcode.
        p[QStringLiteral("permitcode")] = password.empty() ? QString() : Tools::MD5Encode(QString::fromStdString(password));
        p[QStringLiteral("isupload")] = QStringLiteral("1");
        p[QStringLiteral("hasattach")] = QStringLiteral("1");
        p[QStringLiteral("filehash")] = up.data()["filehash"].toText();
        // The URL from the upload reply and the local file name go out encrypted. The hash and
        // size go as plain text, the size being the number of bytes actually read.
        p[QStringLiteral("fileurl")] = RequestGenerator::genEncryptedField(up.data()["fileurl"].toText());
        p[QStringLiteral("filename")] = RequestGenerator::genEncryptedField(QString::fromStdString(name));
        p[QStringLiteral("filetype")] = QStringLiteral("image/jpeg");
        p[QStringLiteral("filesize")] = QString::number(bytes.size());
        p[QStringLiteral("content")] = QString();
        p[QStringLiteral("flag")] = QStringLiteral("1");
        const auto sent = phone.call(p);
        if (!sent.succeeded()) return fail("sendMsg", sent.code);
        // Prints the id the service gave the new message.
        std::printf("%s\n", sent.data()["msgid"].toText().toStdString().c_str());
        return 0;
    }
    // Pulls the new messages and writes each as a JSON object, then deletes them all on the
    // service in one request. The JSON is printed only after that delete succeeds, so a failed
    // delete prints nothing.
    if (command == "pull") {
        ParameterSet p = phone.common("Main.getNewMsg");
        p[QStringLiteral("toid")] = toid;
        const auto reply = phone.call(p);
        if (!reply.succeeded()) return fail("getNewMsg", reply.code);
        QString ids;
        JsonWriter out;
        out.beginArray();
        for (size_t i = 0; i < reply.data().size(); ++i) {
            const JsonValue m = reply.data().at(i);
            // Builds the comma-separated id list for the delete; ids 12 and 15 give "12,15".
            if (!ids.isEmpty()) ids += QLatin1Char(',');
            ids += m["msgid"].toText();
            // The msgid arrives as text and is written as a number; text that toLongLong cannot
            // parse becomes 0.
            out.beginObject().member("msgid", static_cast<int64_t>(m["msgid"].toText().toLongLong()));
            out.member("filename", m["filename"].toText().toStdString());
            out.member("filesize", m["filesize"].toText().toStdString());
            // What a sealed message carries for the device: opening it is the test's business.
            if (m["sealed"].toText() == QLatin1String("1")) {
                out.member("sealed", true).member("content", m["content"].toText().toStdString());
                out.member("envelope", m["envelope"].toText().toStdString());
                out.member("fileurl", m["fileurl"].toText().toStdString());
                out.member("filethumb", m["filethumb"].toText().toStdString());
            }
            out.endObject();
        }
        out.endArray();
        // With no messages, no delete is sent and only the empty array is printed.
        if (!ids.isEmpty()) {
            ParameterSet d = phone.common("Main.delMultiMsg");
            d[QStringLiteral("toid")] = toid;
            d[QStringLiteral("msgidlist")] = ids;
            const auto del = phone.call(d);
            if (!del.succeeded()) return fail("delMultiMsg", del.code);
        }
        std::printf("%s\n", out.text().c_str());
        return 0;
    }
    std::fprintf(stderr, "parcelo-phone-sim: unknown command %s\n", command.c_str());
    return 2;
}

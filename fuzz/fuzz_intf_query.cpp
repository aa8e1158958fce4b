// The reference service's signed API ("/intf.php") on decoded query parameters. The input is one
// flag byte, then "name=value" lines. The flags sign the request with the real key, put our clock
// into "_t", and fill in the identity of a registered device, so the fuzzer gets past the checks
// into every method.
//
// Checked: the reply is always one JSON object the phone's reader accepts, with a numeric errno;
// a request whose "_sign" is not the signature of its parameters, or that names a parameter twice,
// is refused with errno 1; and a message sent to the phone (stored as the web front end stores it,
// with the "content" parameter as its text) comes back from the next pull with its text intact once
// the phone has decoded its character references.
#include "PhoneApi.h"
#include "ServiceContext.h"
#include "lib/json/JsonReader.h"
#include "protocol/HtmlEntityDecoder.h"

#include <QByteArrayView>
#include <QDir>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

constexpr int64_t kNow = 1765540000;
const char kDevid[] = "0123456789abcdef0123456789abcdef";

struct Service {
    std::string dir;
    std::unique_ptr<ServiceContext> context;
    std::unique_ptr<PhoneApi> api;
    ServiceStore::Device device;
};

std::unique_ptr<Service> service;
size_t runs = 0;

// A fresh service every few thousand inputs keeps the tables, and so each input's cost, small.
void startService() {
    service.reset();
    auto s = std::make_unique<Service>();
    s->dir = (QDir::tempPath() + QStringLiteral("/parcelo-fuzz-intf-%1").arg(getpid())).toStdString();
    QDir(QString::fromStdString(s->dir)).removeRecursively();
    ServiceOptions options;
    options.dataDir = s->dir;
    options.publicUrl = "http://127.0.0.1:8080";
    options.clock = [] { return kNow; };
    // Rate limits are the subject of their own tests; here they would only hide the methods.
    options.deviceRequestsPerMinute = 0;
    options.registrationsPerHour = 0;
    s->context = std::make_unique<ServiceContext>(options);
    std::string error;
    require(s->context->open(&error));
    s->api = std::make_unique<PhoneApi>(*s->context);
    const auto device = s->context->store.registerDevice(kDevid, kNow);
    require(device.has_value());
    s->device = *device;
    service = std::move(s);
}

JsonValue call(const std::multimap<std::string, std::string>& query) {
    int status = 0;
    const std::string reply = service->api->handleIntf(query, "10.0.0.1", &status);
    require(status == 200);
    JsonReader reader;
    const JsonValue value = reader.objectWithData(std::string_view(reply));
    require(value.isObject() && value["errno"].isNumber() && value["errmsg"].isString());
    return value;
}

std::multimap<std::string, std::string> signedQuery(std::map<std::string, std::string> params) {
    params.erase("_sign");
    params["_sign"] = PhoneApi::signatureOf(params);
    return {params.begin(), params.end()};
}

// A message for the device, then the phone's pull: the record must carry the text that was sent.
void requireDelivered(const std::string& content) {
    ServiceStore::Message m;
    m.toid = service->device.toid;
    m.title = "web";
    m.content = content;
    m.createdAt = m.updatedAt = kNow;
    require(service->context->store.insertMessage(m));
    const int64_t id = m.id;
    require(id > 0);
    std::map<std::string, std::string> pull{{"method", "Main.getNewMsg"}, {"_t", std::to_string(kNow)},
                                            {"devid", kDevid}, {"devtype", "1"}, {"toid", service->device.toid},
                                            {"lastmsgid", std::to_string(id - 1)}};
    const JsonValue reply = call(signedQuery(pull));
    require(reply["errno"].toInt64() == 0);
    const JsonValue records = reply["data"];
    require(records.isArray() && records.size() >= 1);
    const JsonValue record = records.at(0);
    require(record["msgid"].toInt64() == id);
    require(HtmlEntityDecoder::decode(record["content"].toText()) == QString::fromUtf8(content));
}
}  // namespace

// The service and its store live from one input to the next by design; libFuzzer would take that
// for a leak and scan the whole heap after every input. Leaks still show in the scan at exit.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(const_cast<char*>("-detect_leaks=0"));
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (!service || ++runs % 4096 == 0) startService();
    const uint8_t flags = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::multimap<std::string, std::string> query;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        const size_t eq = line.find('=');
        query.emplace(std::string(line.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(line.substr(eq + 1)));
        at = end + 1;
    }
    if (flags & 2) query.erase("_t"), query.emplace("_t", std::to_string(kNow));
    if (flags & 4) {
        for (const char* name : {"devid", "devtype", "toid", "fromid"}) query.erase(name);
        query.emplace("devid", kDevid);
        query.emplace("devtype", "1");
        query.emplace("toid", service->device.toid);
        query.emplace("fromid", service->device.toid);
    }
    std::map<std::string, std::string> unique;
    bool repeated = false;
    for (const auto& [name, value] : query) repeated = !unique.emplace(name, value).second || repeated;
    if ((flags & 1) && !repeated) query = signedQuery(unique);

    const JsonValue reply = call(query);
    const int64_t code = reply["errno"].toInt64();
    const auto sign = query.find("_sign");
    const bool signedRight = !repeated && sign != query.end() && sign->second == PhoneApi::signatureOf(unique);
    if (!signedRight) require(code == 1);

    const auto content = unique.find("content");
    if ((flags & 8) && content != unique.end() && QByteArrayView(content->second).isValidUtf8())
        requireDelivered(content->second);
    return 0;
}

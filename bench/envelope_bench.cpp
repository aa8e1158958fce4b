// Cost of the request and reply envelope that every service call pays on the main thread:
// signing a typical parameter set, and deciphering and parsing a reply body.
#include "lib/des/DES_Base64.h"
#include "protocol/RequestGenerator.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {
// A 12-member set shaped like a real call: the common members, the method members, an
// enciphered send password and Chinese text that needs escaping.
ParameterSet twelveMembers() {
    return {
        {"devid", "19EDCC6A33053413F1423ACC370E63B0"},
        {"version", "1.0.0"},
        {"_token", "appios"},
        {"devtype", "1"},
        {"_t", "1765540123"},
        {"method", "Main.updatePermit"},
        {"rtick", "1765540123482913"},
        {"permitcode", RequestGenerator::genEncryptedField("12345678")},
        {"isopen", "1"},
        {"tokey", "orvix-drop"},
        {"msgids", "1021,1022,1023,1024,1025,1026,1027,1028"},
        {"title", QStringLiteral("周报 & 草稿=第二版")},
    };
}

// A Main.getNewMsg-like reply of at least `minimumBytes` bytes.
QByteArray replyText(qsizetype minimumBytes) {
    QByteArray text = R"({"errno":0,"data":[)";
    for (int id = 1000; text.size() < minimumBytes - 2; ++id) {
        if (id != 1000) text += ',';
        text += QStringLiteral(
                    R"({"msgid":"%1","fromname":"张三","title":"周报草稿 %1","content":"&lt;p&gt;你好，世界 %1&lt;/p&gt;",)"
                    R"("ctime":"1765539000","enclosure":{"filename":"报告%1.pdf","filesize":"204800",)"
                    R"("fileurl":"http://127.0.0.1:8080/f/%1","thumburl":""}})")
                    .arg(id)
                    .toUtf8();
    }
    text += "]}";
    return text;
}
}  // namespace

static void BM_SignQuery(benchmark::State& state) {
    const ParameterSet params = twelveMembers();
    for (auto _ : state) {
        QString url = RequestGenerator::genSignedUrl(QStringLiteral("http://127.0.0.1:8080/intf.php"), params);
        benchmark::DoNotOptimize(url);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignQuery);

static void BM_DecodeReply(benchmark::State& state) {
    const QByteArray body = DES_Base64::encipher(replyText(64 * 1024), RequestGenerator::kEnvelopeKey).value();
    if (RequestGenerator::decodeReply(body).code != 0) {
        state.SkipWithError("reply did not decode");
        return;
    }
    for (auto _ : state) {
        auto reply = RequestGenerator::decodeReply(body);
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_DecodeReply);

// The cipher alone, to show which share of BM_DecodeReply is DES and which is JSON.
static void BM_DecipherReply(benchmark::State& state) {
    const QByteArray body = DES_Base64::encipher(replyText(64 * 1024), RequestGenerator::kEnvelopeKey).value();
    for (auto _ : state) {
        auto plain = DES_Base64::decipher(body, RequestGenerator::kEnvelopeKey);
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_DecipherReply);

BENCHMARK_MAIN();

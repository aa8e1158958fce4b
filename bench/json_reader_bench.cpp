// Reading a large new-message reply: our reader against RapidJSON (DOM, default flags) and
// nlohmann::json on the same generated text, in one process. After the runs it prints our
// throughput as a multiple of each of the others.
#include "lib/json/JsonReader.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// A deterministic stand-in for the service's reply to a new-message fetch: 2,000 message objects
// with Chinese text (partly raw UTF-8, partly \u escapes as the service's encoder writes titles),
// HTML character references in the content, numeric text for ids, times and sizes, escaped
// slashes in URLs and, on most messages, the attachment members.
std::string makeGetNewMsgReply(int messages) {
    // Titles never draw from this table. Message content draws from all 23 entries through
    // next(23). Signatures use next(12), so they only ever draw the first twelve entries, which
    // are plain words with no character references.
    static const char* const words[] = {
        "你好", "文件", "消息", "图片", "明天", "会议", "资料", "请查收", "谢谢", "快递", "号码", "发送",
        "&amp;lt;", "&amp;gt;", "&#20320;", "&#22909;", "&quot;", "&amp;amp;", "hello", "2024", "OK", "，", "。",
    };
    // Each title joins 2 to 5 of these seven entries (2 + next(4) words, each picked by next(7)).
    // The backslash escapes stay literal in the text, so every reader has to decode them itself.
    static const char* const escapedWords[] = {
        "\\u4f60\\u597d", "\\u6587\\u4ef6", "\\u7167\\u7247", "\\u62a5\\u544a", "\\u5408\\u540c", "_", "-",
    };
    // Each pair holds a file extension and a type string. The slash in the type is written as \/,
    // which a reader must unescape. A message with an attachment picks one pair with next(6).
    static const char* const types[][2] = {
        {"jpg", "image\\/jpeg"}, {"png", "image\\/png"}, {"pdf", "application\\/pdf"},
        {"doc", "application\\/msword"}, {"zip", "application\\/zip"}, {"txt", "text\\/plain"},
    };
    // The fixed seed makes the generated text the same on every run, and all three readers parse
    // the same text.
    uint32_t seed = 12345;
    // This is a linear congruential step that wraps modulo 2^32 through uint32_t overflow. It
    // drops the low eight bits, which repeat with a short period in such a generator, and then
    // reduces the rest into [0, bound). Every draw moves the shared seed, so adding, removing or
    // reordering a call changes all the text that follows it.
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    // The benchmarks only check that the data array holds exactly 2000 elements, so the members
    // before it only add realistic bytes.
    std::string out = "{\"errno\":0,\"errmsg\":\"\",\"data\":[";
    for (int m = 0; m < messages; ++m) {
        if (m) out += ',';
        // Ids step by 7 and times by 61. For the last message (m = 1999) this gives msgid 88013993
        // and time 1734121939, which still fits in int arithmetic.
        const std::string id = std::to_string(88000000 + m * 7);
        const std::string time = std::to_string(1734000000 + m * 61);
        out += "{\"msgid\":\"" + id + "\",\"toid\":\"10086123\",\"title\":\"";
        // The loop bound is drawn once when w is set, and the loop then counts down to zero. A
        // draw of 3, for example, writes five title words.
        for (uint32_t w = 2 + next(4); w; --w) out += escapedWords[next(7)];
        out += "\",\"content\":\"";
        // Content runs from 25 to 64 words, taken from the whole word table.
        for (uint32_t w = 25 + next(40); w; --w) out += words[next(23)];
        out += "\",\"signature\":\"";
        // The signature has 1 to 3 words, and next(12) keeps it to the plain words.
        for (uint32_t w = 1 + next(3); w; --w) out += words[next(12)];
        out += "\",\"createtime\":\"" + time + "\",\"updatetime\":\"" + time + "\",\"status\":1";
        // About seven messages in ten get the attachment members.
        if (next(10) < 7) {
            const auto& type = types[next(6)];
            // The two draws are joined with no padding, so the length of the hash varies from one
            // message to the next.
            const std::string hash = std::to_string(next(1000000000)) + std::to_string(next(1000000));
            out += ",\"fileurl\":\"http:\\/\\/dl.parcelo.example\\/f\\/" + hash + "." + type[0] +
                   "\",\"fileshorturl\":\"http:\\/\\/p.example\\/" + std::to_string(next(100000)) +
                   "\",\"filename\":\"\\u6587\\u4ef6_" + std::to_string(m) + "." + type[0] +
                   "\",\"filesize\":\"" + std::to_string(1000 + next(9000000)) +
                   "\",\"filethumb\":\"http:\\/\\/dl.parcelo.example\\/t\\/" + hash +
                   "_thumb.jpg\",\"filetype\":\"" + type[1] + "\"";
        }
        // Every member before this brace ends with its own value (status or filetype), so no
        // trailing comma is ever written.
        out += '}';
    }
    out += "]}";
    return out;
}

// The function-local static builds the text on the first call only. The benchmarks make that call
// before their timed loops, so generating the text is never measured.
const std::string& reply() {
    static const std::string text = makeGetNewMsgReply(2000);
    return text;
}

// The int parameter only takes the 0 that BENCHMARK_CAPTURE passes. The reader is built once and
// reused for every parse. A parse that does not yield 2000 messages marks the run skipped, so no
// speed is reported for a partial read.
void BM_JsonReader(benchmark::State& state, int) {
    const std::string& text = reply();
    JsonReader reader;
    for (auto _ : state) {
        const JsonValue root = reader.objectWithData(std::string_view(text));
        if (root["data"].size() != 2000) state.SkipWithError("reply not read");
        benchmark::DoNotOptimize(root);
    }
    // The bytes per iteration come from this line. The framework turns them into the
    // bytes_per_second counter that RatioReporter collects.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
// The capture name gives the run name "BM_JsonReader/getNewMsg2000", and main looks that name up
// exactly.
BENCHMARK_CAPTURE(BM_JsonReader, getNewMsg2000, 0);

void BM_RapidJson(benchmark::State& state, int) {
    const std::string& text = reply();
    for (auto _ : state) {
        // The document is built inside the loop, so each iteration also pays for setting up a
        // fresh document and its allocator.
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        if (doc.HasParseError() || doc["data"].Size() != 2000) state.SkipWithError("reply not read");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK_CAPTURE(BM_RapidJson, getNewMsg2000, 0);

void BM_Nlohmann(benchmark::State& state, int) {
    const std::string& text = reply();
    for (auto _ : state) {
        const nlohmann::json doc = nlohmann::json::parse(text);
        if (doc["data"].size() != 2000) state.SkipWithError("reply not read");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK_CAPTURE(BM_Nlohmann, getNewMsg2000, 0);

// Console output as usual, and the bytes-per-second of each run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The console line is printed first. The rate is then kept only for iteration runs, which
    // skips aggregate rows such as means. A later run with the same name replaces the earlier
    // value.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

// main is written out instead of BENCHMARK_MAIN so the runs can go through a reporter that keeps
// the rates for the ratios.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // If a filter skipped every benchmark, this call builds the reply text at this point, just to
    // print its size.
    std::printf("reply size: %zu bytes\n", reply().size());
    const auto& r = reporter.rates;
    const auto ours = r.find("BM_JsonReader/getNewMsg2000");
    // No ratios are printed when this reader's run did not report a rate.
    if (ours == r.end()) return 0;
    for (const char* other : {"BM_Nlohmann/getNewMsg2000", "BM_RapidJson/getNewMsg2000"}) {
        const auto it = r.find(other);
        // The > 0 check stops a division by a zero rate. A result above 1 means this reader is
        // faster: 600 MB/s against 300 MB/s prints 2.00x.
        if (it != r.end() && it->second > 0)
            std::printf("JsonReader / %s throughput: %.2fx\n", other, ours->second / it->second);
    }
    return 0;
}

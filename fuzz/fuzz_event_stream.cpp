// The push stream's event reader, fed the way a network feeds it: in pieces of any size.
// Input: the first byte seeds the cut points, the rest is the stream. Taken whole, in seeded
// pieces and byte by byte it must give the same events and hold the same bytes at the end;
// with its line ends written as CR LF instead of LF (when it has no CR of its own) the events
// must not change either; and what it holds never exceeds what it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/EventStreamReader.h"

namespace {

#define require(condition)                                                                 \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "property failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

struct Outcome {
    QList<QByteArray> events;
    qsizetype pending = 0;
};

// Cuts after 1..16 bytes, chosen by a small linear congruential sequence from `seed`; seed 0
// means byte by byte.
Outcome readInPieces(const QByteArray& stream, uint8_t seed) {
    Outcome o;
    EventStreamReader reader;
    uint32_t state = seed;
    for (qsizetype at = 0; at < stream.size();) {
        state = state * 1103515245u + 12345u;
        const qsizetype n = seed == 0 ? 1 : std::min<qsizetype>(1 + (state >> 16) % 16, stream.size() - at);
        o.events += reader.feed(QByteArrayView(stream).sliced(at, n));
        at += n;
        require(reader.pending() <= at);
    }
    o.pending = reader.pending();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    EventStreamReader whole;
    const QList<QByteArray> events = whole.feed(stream);
    require(whole.pending() <= stream.size());
    for (uint8_t seed : {data[0], uint8_t(0)}) {
        const Outcome split = readInPieces(stream, seed);
        require(split.events == events);
        require(split.pending == whole.pending());
    }
    // No more events than empty lines, none of them longer than the stream.
    require(events.size() <= stream.count('\n'));
    for (const QByteArray& event : events) require(event.size() < stream.size());
    if (!stream.contains('\r')) {
        QByteArray crlf = stream;
        crlf.replace("\n", "\r\n");
        EventStreamReader reader;
        require(reader.feed(crlf) == events);
    }
    return 0;
}

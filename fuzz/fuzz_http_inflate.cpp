// Gzip inflation of response bodies. The input's first bytes choose the chunking, the output limit
// and the compression level; the rest is used twice:
//  1. as a gzip body off the wire: output never passes the limit, the chunking never changes the
//     result, and it agrees with zlib inflating the whole body at once (and with the file path);
//  2. as plain data, gzip-compressed here: it must come back exactly, a cut copy must be reported
//     as cut short with a prefix of the data, and bytes after the stream are ignored.
#include "net/HTTPRequestInflater.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

struct Outcome {
    int chunkResult = Z_OK;  // first non-Z_OK answer of inflateChunk, or Z_OK
    int finishResult = Z_OK;
    QByteArray out;
};

// Feeds `body` in pieces of the sizes in `pieces` (cycled; 0 means "the rest"), stopping at the
// first failure as the transfer does.
Outcome inflateInPieces(const QByteArray& body, const std::vector<size_t>& pieces, qint64 limit) {
    Outcome o;
    HTTPRequestInflater inflater;
    size_t at = 0;
    size_t next = 0;
    const size_t total = static_cast<size_t>(body.size());
    while (at < total) {
        size_t n = pieces.empty() ? 0 : pieces[next++ % pieces.size()];
        if (n == 0 || n > total - at) n = total - at;
        o.chunkResult = inflater.inflateChunk(body.constData() + at, n, o.out, limit);
        require(limit < 0 || o.out.size() <= limit);
        if (o.chunkResult != Z_OK) break;
        at += n;
    }
    o.finishResult = inflater.finish();
    return o;
}

// zlib on the whole body: the output up to the end of the first gzip member, and whether it ended.
bool zlibReference(const QByteArray& body, QByteArray* out, size_t cap) {
    z_stream s{};
    require(inflateInit2(&s, 16 + MAX_WBITS) == Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    s.avail_in = static_cast<uInt>(body.size());
    char buffer[16384];
    int r = Z_OK;
    do {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        r = inflate(&s, Z_NO_FLUSH);
        out->append(buffer, static_cast<qsizetype>(sizeof buffer - s.avail_out));
        if (static_cast<size_t>(out->size()) > cap) break;
    } while (r == Z_OK);
    inflateEnd(&s);
    return r == Z_STREAM_END;
}

QByteArray gzip(const QByteArray& plain, int level) {
    z_stream s{};
    require(deflateInit2(&s, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    QByteArray out(static_cast<qsizetype>(deflateBound(&s, static_cast<uLong>(plain.size()))), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    s.avail_in = static_cast<uInt>(plain.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    require(deflate(&s, Z_FINISH) == Z_STREAM_END);
    out.truncate(static_cast<qsizetype>(s.total_out));
    deflateEnd(&s);
    return out;
}

const QString& scratchDir() {
    static const QString dir = [] {
        QString d = QDir::tempPath() + QStringLiteral("/parcelo-fuzz-inflate-%1").arg(getpid());
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

int inflateViaFile(const QByteArray& body, QByteArray* out) {
    const QString source = scratchDir() + "/body.gz";
    const QString destination = scratchDir() + "/body";
    QFile file(source);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    require(file.write(body) == body.size());
    file.close();
    const int result = HTTPRequestInflater::inflateFile(source, destination);
    QFile inflated(destination);
    if (inflated.open(QIODevice::ReadOnly)) *out = inflated.readAll();
    return result;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Piece sizes 1..64 (or "the rest"), a limit of a few KiB or none, a level of 0..9.
    std::vector<size_t> pieces;
    for (int i = 0; i < 2; ++i) pieces.push_back(data[i] % 65);
    const qint64 limit = data[2] & 0x80 ? -1 : static_cast<qint64>(data[2]) * 256;
    const int level = data[3] % 10;
    const QByteArray payload(reinterpret_cast<const char*>(data + 4), static_cast<qsizetype>(size - 4));

    // 1. Arbitrary bytes as the body.
    {
        const Outcome whole = inflateInPieces(payload, {}, limit);
        const Outcome split = inflateInPieces(payload, pieces, limit);
        const Outcome unlimited = inflateInPieces(payload, pieces, -1);
        QByteArray reference;
        const bool ended = zlibReference(payload, &reference, 64u << 20);
        // With no limit the outcome is zlib's own.
        require((unlimited.chunkResult == Z_OK && unlimited.finishResult == Z_OK) == (ended || payload.isEmpty()));
        if (unlimited.chunkResult == Z_OK) require(unlimited.out == reference);
        else require(reference.startsWith(unlimited.out));
        // A limit cuts the same output short, and only when the output needs more room.
        for (const Outcome* o : {&whole, &split}) {
            require(unlimited.out.startsWith(o->out) || reference.startsWith(o->out));
            if (o->chunkResult == Z_MEM_ERROR) require(limit >= 0 && reference.size() > limit);
            if (unlimited.chunkResult == Z_OK && (limit < 0 || unlimited.out.size() <= limit)) {
                require(o->chunkResult == Z_OK && o->finishResult == unlimited.finishResult);
                require(o->out == unlimited.out);
            }
        }
        if (payload.size() <= 512) {
            QByteArray viaFile;
            const int fileResult = inflateViaFile(payload, &viaFile);
            require((fileResult == Z_OK) == (ended || payload.isEmpty()));
            if (fileResult == Z_OK) require(viaFile == reference);
        }
    }

    // 2. The bytes as the data of a real gzip body.
    {
        const QByteArray body = gzip(payload, level);
        const Outcome o = inflateInPieces(body, pieces, -1);
        require(o.chunkResult == Z_OK && o.finishResult == Z_OK && o.out == payload);
        // Bytes after the end of the stream change nothing.
        const Outcome trailing = inflateInPieces(body + payload, pieces, -1);
        require(trailing.chunkResult == Z_OK && trailing.finishResult == Z_OK && trailing.out == payload);
        // A cut body is reported as such, with a prefix of the data.
        const qsizetype cut = static_cast<qsizetype>(data[0]) % body.size();
        if (cut > 0) {
            const Outcome shorter = inflateInPieces(body.left(cut), pieces, -1);
            require(shorter.chunkResult == Z_OK && shorter.finishResult == Z_BUF_ERROR);
            require(payload.startsWith(shorter.out));
        }
        // A limit just below the size stops it; the limit equal to the size does not.
        if (!payload.isEmpty()) {
            const Outcome tight = inflateInPieces(body, pieces, payload.size() - 1);
            require(tight.chunkResult == Z_MEM_ERROR);
            const Outcome exact = inflateInPieces(body, pieces, payload.size());
            require(exact.chunkResult == Z_OK && exact.out == payload);
        }
    }
    return 0;
}

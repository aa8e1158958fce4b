// The response inflater must give the same bytes and the same verdict however the network cuts the
// body, and the same as zlib inflating the whole body at once. The rows are bodies that once came
// out differently fed in pieces (some found by fuzz/fuzz_http_inflate, kept in its corpus too).
#include <gtest/gtest.h>
#include <zlib.h>

#include <QByteArray>
#include <QFile>
#include <vector>

#include "TestSupport.h"
#include "net/HTTPRequestInflater.h"

namespace {

struct Reference {
    QByteArray out;
    bool ended = false;
};

// zlib on the whole body in one call chain, as its manual describes it.
Reference zlibWhole(const QByteArray& body) {
    Reference r;
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, 16 + MAX_WBITS), Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    s.avail_in = static_cast<uInt>(body.size());
    char buffer[4096];
    int result = Z_OK;
    do {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        result = inflate(&s, Z_NO_FLUSH);
        r.out.append(buffer, static_cast<qsizetype>(sizeof buffer - s.avail_out));
    } while (result == Z_OK);
    inflateEnd(&s);
    r.ended = result == Z_STREAM_END;
    return r;
}

QByteArray gzip(const QByteArray& plain) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(static_cast<qsizetype>(deflateBound(&s, static_cast<uLong>(plain.size()))), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    s.avail_in = static_cast<uInt>(plain.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.truncate(static_cast<qsizetype>(s.total_out));
    deflateEnd(&s);
    return out;
}

// A fuzz input of fuzz_http_inflate: two piece sizes, two control bytes, then the body.
struct FuzzInput {
    std::vector<size_t> pieces;
    QByteArray body;
};
FuzzInput fromFuzzInput(const char* base64) {
    const QByteArray raw = QByteArray::fromBase64(base64);
    return {{static_cast<size_t>(static_cast<unsigned char>(raw[0]) % 65),
             static_cast<size_t>(static_cast<unsigned char>(raw[1]) % 65)},
            raw.mid(4)};
}

struct Row {
    const char* name;
    QByteArray body;
    std::vector<size_t> pieces;  // cycled
};

std::vector<Row> rows() {
    const FuzzInput cutZeros = fromFuzzInput(
        "QAMCCR+LCABWVR1rAv/twTEBAAAAwqD1T20Gf6AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEA");
    // A megabyte of one byte shrinks to about a kilobyte: a few dozen bytes in make more than the
    // inflater's buffer out.
    const QByteArray runs = gzip(QByteArray(1 << 20, 'a'));
    return {
        {"cut body, output held back at the end of a piece", cutZeros.body, cutZeros.pieces},
        {"whole run-length body, pieces of 64 and 3", runs, {64, 3}},
        {"run-length body cut before its trailer", runs.left(runs.size() - 8), {64, 3}},
        {"run-length body cut in half, byte by byte", runs.left(runs.size() / 2), {1}},
    };
}

QByteArray inflateInPieces(const QByteArray& body, const std::vector<size_t>& pieces, int* chunkResult,
                           int* finishResult) {
    HTTPRequestInflater inflater;
    QByteArray out;
    *chunkResult = Z_OK;
    for (qsizetype at = 0, next = 0; at < body.size() && *chunkResult == Z_OK; ++next) {
        const qsizetype n =
            std::min<qsizetype>(static_cast<qsizetype>(pieces[next % pieces.size()]), body.size() - at);
        *chunkResult = inflater.inflateChunk(body.constData() + at, static_cast<size_t>(n), out, -1);
        at += n;
    }
    *finishResult = inflater.finish();
    return out;
}

TEST(HttpRequestInflater, PiecesWholeAndFileAgreeWithZlibOnTheWholeBody) {
    const QString dir = TestSupport::makeTempDir();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const Reference reference = zlibWhole(row.body);
        ASSERT_FALSE(reference.out.isEmpty());
        for (const std::vector<size_t>& pieces :
             {row.pieces, std::vector<size_t>{static_cast<size_t>(row.body.size())}}) {
            int chunkResult = Z_OK;
            int finishResult = Z_OK;
            const QByteArray out = inflateInPieces(row.body, pieces, &chunkResult, &finishResult);
            EXPECT_EQ(chunkResult, Z_OK);
            EXPECT_EQ(finishResult, reference.ended ? Z_OK : Z_BUF_ERROR);
            EXPECT_EQ(out.size(), reference.out.size());
            EXPECT_TRUE(out == reference.out);
        }
        QFile source(dir + "/body.gz");
        ASSERT_TRUE(source.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(source.write(row.body), row.body.size());
        source.close();
        const int fileResult = HTTPRequestInflater::inflateFile(source.fileName(), dir + "/body");
        EXPECT_EQ(fileResult, reference.ended ? Z_OK : Z_BUF_ERROR);
        QFile inflated(dir + "/body");
        ASSERT_TRUE(inflated.open(QIODevice::ReadOnly));
        EXPECT_EQ(inflated.size(), reference.out.size());
        EXPECT_TRUE(inflated.readAll() == reference.out);
    }
}

}  // namespace

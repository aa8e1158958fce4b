#include "net/HTTPRequestInflater.h"

#include <QFile>

#include <vector>

namespace {
constexpr int GzipWindowBits = 16 + MAX_WBITS;  // gzip header and trailer, not raw zlib
constexpr size_t ChunkSize = 256 * 1024;
}  // namespace

HTTPRequestInflater::HTTPRequestInflater() {
    initialised_ = inflateInit2(&stream_, GzipWindowBits) == Z_OK;
}

HTTPRequestInflater::~HTTPRequestInflater() {
    if (initialised_) inflateEnd(&stream_);
}

int HTTPRequestInflater::inflateChunk(const char* data, size_t size, QByteArray& out, qint64 limit) {
    if (!initialised_) return Z_MEM_ERROR;
    if (ended_ || size == 0) return Z_OK;
    fed_ = true;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    char buffer[64 * 1024];
    // zlib may hold output back when the buffer fills, even after it has taken every input byte, so
    // it is called again while the buffer comes back full: otherwise what comes out would depend on
    // how the network cut the body.
    for (;;) {
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = sizeof buffer;
        int result = inflate(&stream_, Z_NO_FLUSH);
        // With no input left, Z_BUF_ERROR only says nothing was held back: wait for the next piece.
        if (result == Z_BUF_ERROR && stream_.avail_in == 0) break;
        if (result != Z_OK && result != Z_STREAM_END) {
            // Z_BUF_ERROR here means no progress was possible, which with input left is corrupt data.
            return result == Z_BUF_ERROR ? Z_DATA_ERROR : result;
        }
        size_t produced = sizeof buffer - stream_.avail_out;
        if (limit >= 0 && out.size() + static_cast<qint64>(produced) > limit) return Z_MEM_ERROR;
        out.append(buffer, static_cast<qsizetype>(produced));
        if (result == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        if (stream_.avail_in == 0 && stream_.avail_out > 0) break;
    }
    return Z_OK;
}

int HTTPRequestInflater::finish() const {
    if (!initialised_) return Z_MEM_ERROR;
    return (!fed_ || ended_) ? Z_OK : Z_BUF_ERROR;
}

int HTTPRequestInflater::inflateFile(const QString& sourcePath, const QString& destinationPath, qint64 limit) {
    QFile source(sourcePath);
    QFile destination(destinationPath);
    if (!source.open(QIODevice::ReadOnly)) return Z_ERRNO;
    if (!destination.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Z_ERRNO;
    z_stream stream{};
    if (inflateInit2(&stream, GzipWindowBits) != Z_OK) return Z_MEM_ERROR;
    std::vector<char> in(ChunkSize);
    std::vector<char> out(ChunkSize);
    int result = Z_OK;
    bool fed = false;
    while (result != Z_STREAM_END) {
        qint64 got = source.read(in.data(), static_cast<qint64>(in.size()));
        if (got < 0) {
            result = Z_ERRNO;
            break;
        }
        if (got == 0) {
            result = fed ? Z_BUF_ERROR : Z_OK;  // cut short, or an empty body
            break;
        }
        fed = true;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = static_cast<uInt>(got);
        // As in inflateChunk: called again while the output comes back full, input left or not.
        for (;;) {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_BUF_ERROR && stream.avail_in == 0) {
                result = Z_OK;  // nothing held back: read on
                break;
            }
            if (result != Z_OK && result != Z_STREAM_END) break;
            qint64 produced = static_cast<qint64>(out.size() - stream.avail_out);
            if (limit >= 0 && destination.size() + produced > limit) {
                result = Z_MEM_ERROR;
                break;
            }
            if (destination.write(out.data(), produced) != produced) {
                result = Z_ERRNO;
                break;
            }
            if (result == Z_STREAM_END) break;
            if (stream.avail_in == 0 && stream.avail_out > 0) break;
        }
        if (result != Z_OK && result != Z_STREAM_END) {
            if (result == Z_BUF_ERROR) result = Z_DATA_ERROR;
            break;
        }
    }
    inflateEnd(&stream);
    if (result == Z_STREAM_END) result = Z_OK;
    if (!destination.flush()) result = result == Z_OK ? Z_ERRNO : result;
    return result;
}

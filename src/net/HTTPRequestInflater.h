#pragma once

#include <QByteArray>
#include <QString>

#include <zlib.h>

// Streaming gzip inflation for response bodies: bytes go in as they arrive, inflated bytes come out.
// Used on the request thread only.
class HTTPRequestInflater {
public:
    HTTPRequestInflater();
    ~HTTPRequestInflater();
    HTTPRequestInflater(const HTTPRequestInflater&) = delete;
    HTTPRequestInflater& operator=(const HTTPRequestInflater&) = delete;

    // Inflates `size` bytes and appends the output to `out`, stopping (and answering Z_MEM_ERROR)
    // as soon as `out` would grow past `limit` bytes (a negative limit means none). Answers Z_OK
    // while all is well; bytes after the end of the gzip stream are ignored.
    int inflateChunk(const char* data, size_t size, QByteArray& out, qint64 limit);
    // Answers Z_OK when the stream ended properly (or no byte was ever given), Z_BUF_ERROR when it
    // was cut short.
    int finish() const;

    // Inflates the gzip file at `sourcePath` into a new file at `destinationPath`. Answers Z_OK,
    // a zlib error code, or Z_ERRNO when a file could not be read or written; Z_MEM_ERROR as soon
    // as the output would grow past `limit` bytes (a negative limit means none), so that a small
    // body that inflates without end (a "gzip bomb") cannot fill the disk.
    static int inflateFile(const QString& sourcePath, const QString& destinationPath, qint64 limit = -1);

private:
    z_stream stream_{};
    bool initialised_ = false;
    bool fed_ = false;
    bool ended_ = false;
};

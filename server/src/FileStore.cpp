/*
 * Keeps uploaded files under their SHA-256 hashes in a two-level directory tree, and derives JPEG
 * thumbnails from them. open() must come first, because every path is built from the root it sets.
 * save() hashes bytes and writes them, while adopt() moves an already hashed file in. Both skip
 * the write when has() finds the hash already stored, and both flush data before a rename, so a
 * file under its final name is complete.
 */
#include "FileStore.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
// Writes to a randomly suffixed temporary name beside the target, continuing short writes, then
// fsyncs and renames over the target. On any failure the temporary file is removed.
bool writeDurably(const std::string& path, std::string_view bytes) {
    const std::string temp = path + ".part" + std::to_string(QRandomGenerator::system()->generate());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}
}  // namespace

bool FileStore::open(const std::string& dir) {
    dir_ = dir;
    return QDir().mkpath(QString::fromStdString(dir + "/files")) && QDir().mkpath(QString::fromStdString(dir + "/thumbs"));
}

bool FileStore::isValidHash(std::string_view hash) {
    if (hash.size() != 64) return false;
    for (char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string FileStore::sha256Hex(std::string_view bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string FileStore::pathFor(const std::string& hash) const {
    // The first two hex digits name a subdirectory, so hash "ab12…" lands at DIR/files/ab/ab12…,
    // spreading valid hashes over at most 256 directories.
    return dir_ + "/files/" + hash.substr(0, 2) + "/" + hash;
}

std::string FileStore::thumbPathFor(const std::string& hash) const {
    return dir_ + "/thumbs/" + hash.substr(0, 2) + "/" + hash + ".jpg";
}

bool FileStore::has(const std::string& hash) const {
    struct stat st {};
    return isValidHash(hash) && ::stat(pathFor(hash).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> FileStore::save(std::string_view bytes) {
    const std::string hash = sha256Hex(bytes);
    // The same content gives the same hash, so saving the same bytes again writes nothing and
    // answers the stored hash.
    if (has(hash)) return hash;
    if (!QDir().mkpath(QString::fromStdString(dir_ + "/files/" + hash.substr(0, 2)))) return std::nullopt;
    if (!writeDurably(pathFor(hash), bytes)) return std::nullopt;
    return hash;
}

bool FileStore::adopt(const std::string& path, const std::string& hash) {
    if (!isValidHash(hash)) return false;
    // When the content is already stored, the incoming copy is simply removed; a copy that is
    // already gone counts as done.
    if (has(hash)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!QDir().mkpath(QString::fromStdString(dir_ + "/files/" + hash.substr(0, 2)))) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced && ::rename(path.c_str(), pathFor(hash).c_str()) == 0;
}

bool FileStore::makeThumbnail(const std::string& hash) {
    if (!has(hash)) return false;
    QImageReader reader(QString::fromStdString(pathFor(hash)));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Reads only the image header first. A file that is not a picture, or has zero width or
    // height, gets no thumbnail.
    if (!size.isValid() || size.isEmpty()) return false;
    // Decode scaled when the picture is large: a camera photo decoded whole costs ~50 MB.
    const QSize target = size.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio);
    if (target.width() < size.width() && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(target.expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) return false;
    // A reader without scaled decoding returns the full picture, so it is scaled down here
    // instead.
    if (image.width() > kThumbWidth || image.height() > kThumbHeight)
        image = image.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // JPEG has no alpha: flatten transparent pictures onto white instead of black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < flat.height(); ++y) {
            auto* dst = reinterpret_cast<QRgb*>(flat.scanLine(y));
            const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < flat.width(); ++x) {
                const QRgb s = src[x];
                const int a = qAlpha(s);
                // Premultiplied channels already hold colour times alpha, so adding 255 - alpha
                // composites onto white. Opaque pixels stay as they are, and half-transparent red
                // (128,0,0 at alpha 128) becomes 255,127,127.
                dst[x] = qRgb(qRed(s) + (255 - a), qGreen(s) + (255 - a), qBlue(s) + (255 - a));
            }
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    if (!writer.write(flat)) return false;
    if (!QDir().mkpath(QString::fromStdString(dir_ + "/thumbs/" + hash.substr(0, 2)))) return false;
    return writeDurably(thumbPathFor(hash), std::string_view(jpeg.constData(), static_cast<size_t>(jpeg.size())));
}

// Drives one image job the way the client does, for bench/image-vs-vips.sh.
//
//   image_job make-photo OUT.jpg [EXIF]   writes a 4000 × 3000 photo-like JPEG (EXIF orientation EXIF)
//   image_job rendition IN OUT            960 × 0 fit at full JPEG quality
//   image_job thumb IN OUT                300 × 200 fill-and-crop at full JPEG quality
//   image_job reencode IN OUT             upright re-encode at quality 0.95
//
// Prints "peak_rss_kib=N" (the process's peak resident set) after a job.
#include "model/CompressImageOperation.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>

namespace {

// Smooth gradients, soft shapes and sensor-like noise: compresses like a camera picture does,
// unlike a flat colour (too easy) or pure noise (too hard).
QImage makePhoto(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned hash = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 2246822519u);
            const int noise = int((hash >> 13) % 9) - 4;
            const int r = int(120 + 90 * std::sin(x / 410.0) * std::cos(y / 530.0)) + noise;
            const int g = int(110 + 70 * std::cos((x + y) / 620.0)) + noise;
            const int b = int(100 + 80 * std::sin(y / 290.0 + x / 900.0)) + noise;
            row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 24; ++i) {
        const QPointF centre((i * 977) % width, (i * 613) % height);
        QRadialGradient gradient(centre, 120 + (i * 37) % 260);
        gradient.setColorAt(0, QColor::fromHsv((i * 47) % 360, 180, 230, 200));
        gradient.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setBrush(gradient);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(centre, 380.0, 300.0);
    }
    painter.end();
    return image;
}

QByteArray withExifOrientation(const QByteArray& jpeg, int orientation) {
    static const char tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0};
    QByteArray payload("Exif\0\0", 6);
    payload.append(tiff, sizeof tiff);
    payload.append(char(orientation));
    payload.append(QByteArray(7, '\0'));  // value padding and "no next IFD"
    const int length = int(payload.size()) + 2;
    QByteArray segment;
    segment.append(char(0xff)).append(char(0xe1)).append(char(length >> 8)).append(char(length & 0xff));
    segment.append(payload);
    int at = 2;
    if (uchar(jpeg[2]) == 0xff && uchar(jpeg[3]) == 0xe0) at = 4 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
    QByteArray out = jpeg;
    out.insert(at, segment);
    return out;
}

int usage() {
    std::fprintf(stderr, "usage: image_job make-photo OUT [EXIF] | rendition|thumb|reencode IN OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const char* mode = argv[1];
    if (std::strcmp(mode, "make-photo") == 0) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(92);
        if (!writer.write(makePhoto(4000, 3000))) return 1;
        if (argc > 3) data = withExifOrientation(data, std::atoi(argv[3]));
        QFile file(QString::fromLocal8Bit(argv[2]));
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() ? 0 : 1;
    }
    if (argc < 4) return usage();
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(QString::fromLocal8Bit(argv[2]));
    job->setResultPath(QString::fromLocal8Bit(argv[3]));
    if (std::strcmp(mode, "rendition") == 0) {
        job->setThumbSize({960, 0});
    } else if (std::strcmp(mode, "thumb") == 0) {
        job->setThumbSize({300, 200});
        job->setCroppedToBounds(true);
    } else if (std::strcmp(mode, "reencode") == 0) {
        job->setCompressionQuality(0.95f);
    } else {
        return usage();
    }
    job->start();
    if (job->error()) {
        std::fprintf(stderr, "image_job: error %d\n", job->error()->code);
        return 1;
    }
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
    return 0;
}

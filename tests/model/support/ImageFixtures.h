#pragma once

// Small pictures made on the fly for the image job tests: marked quadrants to tell orientation and
// mirroring apart, JPEG bytes with a hand-written EXIF orientation, and colour sampling.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QString>

#include <cstdlib>

namespace ImageFixtures {

inline const QColor kTopLeft = QColor(255, 0, 0);      // red
inline const QColor kTopRight = QColor(0, 200, 0);     // green
inline const QColor kBottomLeft = QColor(0, 0, 255);   // blue
inline const QColor kBottomRight = QColor(255, 255, 0);  // yellow

// A picture whose four quadrants have the four colours above (as stored).
inline QImage quadrantImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;
    painter.fillRect(0, 0, halfWidth, halfHeight, kTopLeft);
    painter.fillRect(halfWidth, 0, width - halfWidth, halfHeight, kTopRight);
    painter.fillRect(0, halfHeight, halfWidth, height - halfHeight, kBottomLeft);
    painter.fillRect(halfWidth, halfHeight, width - halfWidth, height - halfHeight, kBottomRight);
    painter.end();
    return image;
}

// A picture made of horizontal bands: rows [0, firstEnd) red, [firstEnd, secondEnd) green, the
// rest blue.
inline QImage bandedImage(int width, int height, int firstEnd, int secondEnd) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width, firstEnd, kTopLeft);
    painter.fillRect(0, firstEnd, width, secondEnd - firstEnd, kTopRight);
    painter.fillRect(0, secondEnd, width, height - secondEnd, kBottomLeft);
    painter.end();
    return image;
}

inline QByteArray jpegBytes(const QImage& image, int quality = 92) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return data;
}

// The JPEG stream with an APP1 Exif segment carrying only the Orientation tag (0x0112), placed
// after the JFIF segment when there is one.
inline QByteArray withExifOrientation(const QByteArray& jpeg, int orientation) {
    QByteArray tiff;
    tiff.append("II*\0", 4);                              // little-endian TIFF header
    tiff.append("\x08\x00\x00\x00", 4);                   // first IFD at offset 8
    tiff.append("\x01\x00", 2);                           // one entry
    tiff.append("\x12\x01", 2);                           // tag 0x0112 Orientation
    tiff.append("\x03\x00", 2);                           // type SHORT
    tiff.append("\x01\x00\x00\x00", 4);                   // count 1
    tiff.append(char(orientation & 0xff));
    tiff.append(char(0));
    tiff.append("\x00\x00", 2);                           // value padding
    tiff.append("\x00\x00\x00\x00", 4);                   // no next IFD
    QByteArray payload("Exif\0\0", 6);
    payload.append(tiff);
    const int length = int(payload.size()) + 2;
    QByteArray segment;
    segment.append(char(0xff));
    segment.append(char(0xe1));
    segment.append(char((length >> 8) & 0xff));
    segment.append(char(length & 0xff));
    segment.append(payload);

    int insertAt = 2;  // after SOI
    if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xff && uchar(jpeg[3]) == 0xe0) {
        const int app0Length = (uchar(jpeg[4]) << 8) | uchar(jpeg[5]);
        insertAt = 4 + app0Length;
    }
    QByteArray out = jpeg;
    out.insert(insertAt, segment);
    return out;
}

inline bool writeBytes(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(data) == data.size();
}

// The stored pixel grid of an image file, with no orientation applied.
inline QImage readStored(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read();
}

// Mean colour of a small square around the point at (fx, fy) of the image's width and height.
inline QColor sample(const QImage& image, double fx, double fy, int radius = 2) {
    const int cx = int(fx * image.width());
    const int cy = int(fy * image.height());
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    }
    if (n == 0) return QColor();
    return QColor(int(r / n), int(g / n), int(b / n));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 48) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace ImageFixtures

/*
 * Turns text into a QR code image with libqrencode. modules returns the grid of dark and light
 * modules, and encode paints that grid black on white with a quiet border, scaled by a whole
 * number to fit the requested side.
 */
#include "view/Settings/QRCodeImage.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

QList<QList<bool>> QRCodeImage::modules(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    QList<QList<bool>> rows;
    if (!code) return rows;
    const int width = code->width;
    for (int y = 0; y < width; ++y) {
        QList<bool> row;
        row.reserve(width);
        // The low bit of each byte says whether the module is dark.
        for (int x = 0; x < width; ++x) row << bool(code->data[y * width + x] & 1);
        rows << row;
    }
    return rows;
}

QImage QRCodeImage::encode(const QString& text, int side) {
    const QList<QList<bool>> rows = modules(text);
    if (rows.isEmpty()) return {};
    const int count = int(rows.size()) + 2 * kQuietModules;
    // The scale is a whole number, so the image may be smaller than side: if count comes to 33
    // with a side of 400, the scale is 12 and the image is 396 pixels. A code wider than side
    // still gets 1 pixel per module.
    const int scale = qMax(1, side / count);
    QImage image(count * scale, count * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x]) p.fillRect((x + kQuietModules) * scale, (y + kQuietModules) * scale, scale, scale, Qt::black);
        }
    }
    return image;
}

#pragma once

#include <QImage>
#include <QString>

// Draws a text as a QR code (libqrencode, medium error correction) with the quiet zone around it.
class QRCodeImage {
public:
    static constexpr int kQuietModules = 4;
    // A square black-on-white image about `side` pixels wide, each module a whole number of pixels;
    // a null image when the text does not fit a QR code.
    static QImage encode(const QString& text, int side);
    // The modules as rows of booleans (true = dark), without the quiet zone; empty on failure.
    static QList<QList<bool>> modules(const QString& text);
};

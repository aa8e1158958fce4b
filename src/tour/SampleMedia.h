#pragma once

#include <QByteArray>
#include <QString>

// Small real files of the kinds the file viewer shows, made on the spot for the screenshot tour and
// the window tests: nothing binary needs to live in the tree.
class SampleMedia {
public:
    // MPEG-1 Layer III at 128 kbit/s, 44.1 kHz: `frames` frames of silence (26 ms each).
    static QByteArray silentMp3(int frames);
    // A PDF of `pages` pages, each with a heading and a few lines; answers whether it was written.
    static bool writePdf(const QString& path, const QString& title, int pages);
    // `text` encoded as GB 18030.
    static QByteArray gb18030(const QString& text);
};

/*
 * Makes sample media in memory or on disk: a silent MP3 made by repeating one hand-built frame, a
 * multi-page PDF drawn with QPainter, and GB 18030 bytes for a text. Each function stands alone
 * and keeps no state.
 */
#include "tour/SampleMedia.h"

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStringEncoder>

QByteArray SampleMedia::silentMp3(int frames) {
    // Header FF FB 90 00: sync, MPEG-1, Layer III, no CRC, 128 kbit/s, 44.1 kHz, no padding, stereo.
    // A frame is 144 * 128000 / 44100 = 417 bytes; all-zero side information and data decode as silence.
    constexpr int kFrameBytes = 417;
    QByteArray frame(kFrameBytes, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x00);
    QByteArray data;
    // Example: 40 frames give 40 * 417 = 16680 bytes; 0 frames give an empty array.
    data.reserve(kFrameBytes * frames);
    for (int i = 0; i < frames; ++i) data += frame;
    return data;
}

bool SampleMedia::writePdf(const QString& path, const QString& title, int pages) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    // At 72 dots per inch one device unit is one point, so the rectangles below are in points on
    // the A5 page, about 420 by 595.
    writer.setResolution(72);
    writer.setTitle(title);
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    for (int page = 0; page < pages; ++page) {
        // newPage comes before every page but the first, since begin already opened one.
        if (page > 0) writer.newPage();
        QFont heading = painter.font();
        heading.setPixelSize(22);
        heading.setBold(true);
        painter.setFont(heading);
        // The heading names the title and the page number counted from 1.
        painter.drawText(QRect(36, 40, 340, 40), Qt::AlignLeft, QStringLiteral("%1 — %2").arg(title).arg(page + 1));
        QFont body = painter.font();
        body.setPixelSize(12);
        body.setBold(false);
        painter.setFont(body);
        for (int line = 0; line < 12; ++line)
            painter.drawText(QRect(36, 100 + line * 22, 340, 20), Qt::AlignLeft,
                             QStringLiteral("第%1节：本季度收入同比增长，详见附表。").arg(line + 1));
    }
    // The answer is whether the painter finished writing the file.
    return painter.end();
}

QByteArray SampleMedia::gb18030(const QString& text) {
    QStringEncoder encoder("GB18030");
    // When no GB18030 codec is available, the local 8-bit encoding stands in, so the bytes are
    // then not GB 18030.
    return encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toLocal8Bit();
}

/*
 * A progress bar that keeps its own float fraction and paints itself as a rounded track with a
 * rounded accent fill, while QProgressBar's value follows on a 0 to 1000 scale.
 */
#include "widgets/DownloadProgressBar.h"

#include <QPainter>
#include <QPainterPath>

#include "widgets/Theme.h"

DownloadProgressBar::DownloadProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 1000);
    setTextVisible(false);
}

void DownloadProgressBar::setProgress(float fraction) {
    // Out-of-range input is clamped: 1.3 becomes 1 and sets 1000; 0.4567 truncates to 456.
    fraction_ = qBound(0.0f, fraction, 1.0f);
    setValue(int(fraction_ * 1000));
}

void DownloadProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    const double radius = track.height() / 2;
    QPainterPath back;
    back.addRoundedRect(track, radius, radius);
    painter.fillPath(back, Theme::palette().progressTrack);
    if (fraction_ > 0) {
        QPainterPath done;
        // The fill is never narrower than the bar is tall, so a small fraction still shows a full
        // round cap: on a 200 by 10 bar, 0.02 gives 4, raised to 10.
        done.addRoundedRect(QRectF(track.x(), track.y(), qMax(track.height(), track.width() * fraction_), track.height()), radius, radius);
        painter.fillPath(done, Theme::palette().accent);
    }
}

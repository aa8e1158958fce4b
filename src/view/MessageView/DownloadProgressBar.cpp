/*
 * A thin rounded bar that takes a fraction from 0 to 1 and shows it in thousandths; for example,
 * 0.25 becomes the value 250.
 */
#include "view/MessageView/DownloadProgressBar.h"

DownloadProgressBar::DownloadProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 1000);
    setTextVisible(false);
    setStyleSheet(QStringLiteral("QProgressBar{border:none;background:#e6e9ed;border-radius:3px}"
                                 "QProgressBar::chunk{background:#1e88e5;border-radius:3px}"));
}

void DownloadProgressBar::setProgress(float fraction) {
    fraction_ = qBound(0.0f, fraction, 1.0f);
    setValue(int(fraction_ * 1000));
}

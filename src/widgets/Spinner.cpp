/*
 * Draws the spinner's spokes and builds the timer that turns it. The caller owns the step counter
 * that the timer advances and paint reads.
 */
#include "widgets/Spinner.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace {
constexpr int kTickMs = 80;
constexpr double kFade = 0.85;  // the oldest spoke keeps this much less than the newest
}  // namespace

namespace Spinner {

void paint(QPainter& p, QPointF centre, const Style& style, int step) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < style.spokes; ++i) {
        const double angle = 2 * M_PI * i / style.spokes;
        // Age counts spokes behind the step. With 12 spokes and step 3, spoke 3 has age 0 and full
        // alpha, while spoke 4 has age 11 and about 0.22 of the colour's alpha.
        const int age = (step - i + style.spokes) % style.spokes;
        QColor spoke = style.colour;
        spoke.setAlphaF(style.colour.alphaF() * (1.0 - kFade * age / style.spokes));
        p.setPen(QPen(spoke, style.width, Qt::SolidLine, Qt::RoundCap));
        // Angle 0 points straight up, and angles grow clockwise in screen coordinates.
        const QPointF dir(std::sin(angle), -std::cos(angle));
        p.drawLine(centre + dir * style.inner, centre + dir * style.outer);
    }
    p.restore();
}

QTimer* makeTimer(QObject* owner, int* step, int spokes, void (*repaint)(QObject*)) {
    auto* timer = new QTimer(owner);
    timer->setInterval(kTickMs);
    QObject::connect(timer, &QTimer::timeout, owner, [owner, step, spokes, repaint] {
        *step = (*step + 1) % spokes;
        repaint(owner);
    });
    return timer;
}

}  // namespace Spinner

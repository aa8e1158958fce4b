#pragma once

#include "widgets/Theme.h"

#include <QColor>
#include <QPointF>

class QObject;
class QPainter;
class QTimer;

// The phone's activity spinner: spokes around a centre, the newest one darkest. Each widget that shows
// one keeps its step and a timer from start(); paint draws the current step.
namespace Spinner {
struct Style {
    int spokes = 12;
    double inner = 9;   // distance of a spoke's inner end from the centre
    double outer = 16;  // and of its outer end
    double width = 3;
    QColor colour = Theme::palette().textOnDark;
};
void paint(QPainter& p, QPointF centre, const Style& style, int step);
// A timer that advances `step` (mod spokes) and repaints `owner` every tick; not started.
QTimer* makeTimer(QObject* owner, int* step, int spokes, void (*repaint)(QObject*));
}  // namespace Spinner

/*
 * Shrinks images with a box filter. covers works out, for each target column and each target row,
 * which source pixels it spans and what share of each. reduced then adds up weighted channel
 * values one output row at a time and divides by the covered area. All work stays on the calling
 * thread; a source in another format is converted one row at a time. reducedToFit only picks a
 * size that keeps the proportions and leaves the work to reduced.
 */
#include "lib/image/ImageReducer.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The source pixels a target column or row covers, with the share of each.
struct Cover {
    int first = 0;
    std::vector<double> weights;
};

// Example: source 5, target 2 gives step 2.5. Target 0 covers pixels 0..2 with weights 1, 1 and
// 0.5. Target 1 starts at pixel 2 with weights 0.5, 1 and 1. Each cover's weights add up to step.
std::vector<Cover> covers(int source, int target) {
    std::vector<Cover> result(static_cast<size_t>(target));
    const double step = double(source) / target;
    for (int t = 0; t < target; ++t) {
        // The min keeps the last cover from reaching past the source when (t + 1) * step rounds
        // above it.
        const double from = t * step, to = std::min(double(source), (t + 1) * step);
        Cover& cover = result[size_t(t)];
        cover.first = std::min(source - 1, int(std::floor(from)));
        for (int s = cover.first; s < source && s < to; ++s)
            cover.weights.push_back(std::min(to, s + 1.0) - std::max(from, double(s)));
    }
    return result;
}

}  // namespace

namespace ImageReducer {

QImage reduced(const QImage& image, QSize size) {
    if (image.isNull() || size.isEmpty()) return QImage();
    // Bounding the size means no upscaling, so each step is at least 1 and every cover holds at
    // least one pixel.
    size = size.boundedTo(image.size());
    const bool alpha = image.hasAlphaChannel();
    const QImage::Format work = alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage out(size, work);
    if (out.isNull()) return QImage();
    out.setColorSpace(image.colorSpace());
    const std::vector<Cover> columns = covers(image.width(), size.width());
    const std::vector<Cover> rows = covers(image.height(), size.height());
    // Each target pixel's weights sum to this area. For example, 5×4 reduced to 2×2 gives 2.5 × 2
    // = 5, so dividing a sum by the area gives the average.
    const double area = (double(image.width()) / size.width()) * (double(image.height()) / size.height());
    // There are four sums per target column (alpha, red, green, blue); they are cleared for each
    // output row.
    std::vector<double> sums(size_t(size.width()) * 4);
    QImage converted;  // one source row in the working format, when the image is in another
    for (int y = 0; y < size.height(); ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        const Cover& rowCover = rows[size_t(y)];
        for (size_t r = 0; r < rowCover.weights.size(); ++r) {
            const int sourceRow = rowCover.first + int(r);
            const QRgb* line;
            if (image.format() == work) {
                line = reinterpret_cast<const QRgb*>(image.constScanLine(sourceRow));
            } else {
                // A row at a time stays far below the size at which conversion goes to other threads.
                converted = image.copy(0, sourceRow, image.width(), 1).convertToFormat(work);
                line = reinterpret_cast<const QRgb*>(converted.constScanLine(0));
            }
            const double wy = rowCover.weights[r];
            for (int x = 0; x < size.width(); ++x) {
                const Cover& column = columns[size_t(x)];
                double a = 0, red = 0, green = 0, blue = 0;
                for (size_t c = 0; c < column.weights.size(); ++c) {
                    const QRgb p = line[column.first + int(c)];
                    const double w = column.weights[c];
                    a += qAlpha(p) * w;
                    red += qRed(p) * w;
                    green += qGreen(p) * w;
                    blue += qBlue(p) * w;
                }
                double* sum = &sums[size_t(x) * 4];
                sum[0] += a * wy;
                sum[1] += red * wy;
                sum[2] += green * wy;
                sum[3] += blue * wy;
            }
        }
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double* sum = &sums[size_t(x) * 4];
            // The clamp keeps rounding drift within 0..255.
            auto channel = [area](double v) { return std::clamp(int(std::lround(v / area)), 0, 255); };
            target[x] =
                qRgba(channel(sum[1]), channel(sum[2]), channel(sum[3]), alpha ? channel(sum[0]) : 255);
        }
    }
    return out;
}

QImage reducedToFit(const QImage& image, QSize bounds) {
    if (image.isNull() || bounds.isEmpty()) return QImage();
    // An image that already fits is returned as it is, in its own format.
    if (image.width() <= bounds.width() && image.height() <= bounds.height()) return image;
    // For a thin picture, scaling can round one side to 0; for example, 1000×1 into 100×100 gives
    // 100×0, which expandedTo turns into 100×1.
    return reduced(image, image.size().scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
}

}  // namespace ImageReducer

// Reducing a picture by area averages, checked against sums worked out by hand and against a slow
// per-subpixel integration written here.
#include "lib/image/ImageReducer.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QImage row(std::initializer_list<int> greys) {
    QImage image(int(greys.size()), 1, QImage::Format_RGB32);
    int x = 0;
    for (int g : greys) image.setPixel(x++, 0, qRgb(g, g, g));
    return image;
}

TEST(ImageReducer, EachTargetPixelIsTheAverageOfTheAreaItCovers) {
    struct Case {
        QImage source;
        QSize size;
        std::vector<int> expected;
    } cases[] = {
        // Two pixels from three: [0, 1.5) and [1.5, 3).
        {row({0, 90, 180}), {2, 1}, {30, 150}},
        {row({0, 100, 200, 40}), {2, 1}, {50, 120}},
        {row({10, 20, 30, 40, 50}), {1, 1}, {30}},
        // Not larger than the source: the same pixels.
        {row({7, 8}), {5, 1}, {7, 8}},
    };
    for (const Case& c : cases) {
        const QImage out = ImageReducer::reduced(c.source, c.size);
        ASSERT_EQ(out.width(), int(c.expected.size()));
        EXPECT_EQ(out.format(), QImage::Format_RGB32);
        for (int x = 0; x < out.width(); ++x) EXPECT_EQ(qRed(out.pixel(x, 0)), c.expected[size_t(x)]) << x;
    }
}

TEST(ImageReducer, MatchesAnIntegrationOverSubpixelsInBothDirections) {
    QImage source(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb((x * 53 + y * 7) % 256, (y * 31) % 256, (x * y) % 256));
    const QSize size(10, 7);
    const QImage out = ImageReducer::reduced(source, size);
    ASSERT_EQ(out.size(), size);
    // Each target pixel sampled on a fine grid of points, each point taking the source pixel it
    // falls in.
    constexpr int kGrid = 60;
    for (int ty = 0; ty < size.height(); ++ty) {
        for (int tx = 0; tx < size.width(); ++tx) {
            double red = 0, green = 0, blue = 0;
            for (int j = 0; j < kGrid; ++j) {
                for (int i = 0; i < kGrid; ++i) {
                    const double sx = (tx + (i + 0.5) / kGrid) * source.width() / size.width();
                    const double sy = (ty + (j + 0.5) / kGrid) * source.height() / size.height();
                    const QRgb p = source.pixel(int(sx), int(sy));
                    red += qRed(p), green += qGreen(p), blue += qBlue(p);
                }
            }
            const double n = kGrid * kGrid;
            const QRgb got = out.pixel(tx, ty);
            EXPECT_NEAR(qRed(got), red / n, 2.5) << tx << "," << ty;
            EXPECT_NEAR(qGreen(got), green / n, 2.5) << tx << "," << ty;
            EXPECT_NEAR(qBlue(got), blue / n, 2.5) << tx << "," << ty;
        }
    }
}

TEST(ImageReducer, AlphaIsAveragedPremultipliedAndOtherFormatsAreRead) {
    // Opaque red beside transparent: half-covered red, not a dark half-transparent brown.
    QImage alpha(2, 1, QImage::Format_ARGB32);
    alpha.setPixel(0, 0, qRgba(255, 0, 0, 255));
    alpha.setPixel(1, 0, qRgba(0, 0, 255, 0));
    const QImage half = ImageReducer::reduced(alpha, QSize(1, 1));
    EXPECT_EQ(half.format(), QImage::Format_ARGB32_Premultiplied);
    const QColor colour = half.pixelColor(0, 0);
    EXPECT_NEAR(colour.alpha(), 128, 1);
    EXPECT_NEAR(colour.red(), 255, 2);
    EXPECT_NEAR(colour.blue(), 0, 2);

    QImage grey(4, 4, QImage::Format_Grayscale8);
    grey.fill(200);
    const QImage out = ImageReducer::reduced(grey, QSize(2, 2));
    EXPECT_EQ(out.pixelColor(1, 1), QColor(200, 200, 200));

    // Fitting keeps the proportions and leaves a picture that fits alone.
    const QImage wide(400, 100, QImage::Format_RGB32);
    EXPECT_EQ(ImageReducer::reducedToFit(wide, QSize(100, 100)).size(), QSize(100, 25));
    EXPECT_EQ(ImageReducer::reducedToFit(wide, QSize(500, 500)).cacheKey(), wide.cacheKey());
    EXPECT_TRUE(ImageReducer::reduced(QImage(), QSize(2, 2)).isNull());
}

}  // namespace

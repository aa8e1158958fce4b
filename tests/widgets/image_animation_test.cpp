/*
 * Checks ImageNamed's file lookup, scaling and stretching, the popup, slide and fade helpers in
 * Animations, and KeyboardAvoidingScrollView. ArtFolder writes small solid-colour images into a
 * fresh temporary folder, so each check can tell from one pixel's colour which file was drawn and
 * how it was scaled. The animation tests run the real event loop through TestSupport::waitUntil
 * and flushDeletes, except where the popup's value is sampled directly with setCurrentTime.
 */
#include "support/WidgetTestSupport.h"

#include "TestSupport.h"
#include "widgets/Animations.h"
#include "widgets/ImageNamed.h"
#include "widgets/KeyboardAvoidingScrollView.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

using namespace WidgetTest;

namespace {

// Art folder with one image of each form: an SVG standing in for "add.png", a "@2x" PNG standing in for
// "hi.png", a plain PNG, and a banded PNG to stretch.
struct ArtFolder {
    // Each ArtFolder gets its own temporary folder, so tests do not share files.
    ArtFolder() : dir(TestSupport::makeTempDir(QStringLiteral("parcelo-art"))) {
        QFile svg(dir + QStringLiteral("/add.svg"));
        EXPECT_TRUE(svg.open(QIODevice::WriteOnly));
        // A 40 x 20 green SVG saved as add.svg; the test asks for it as "add.png".
        svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 40 20">)"
                  R"(<rect x="0" y="0" width="40" height="20" fill="#00ff00"/></svg>)");
        svg.close();
        QImage hi(20, 20, QImage::Format_ARGB32);
        hi.fill(Qt::blue);
        // 20 x 20 pixels at @2x, so its natural size in points is expected to be 10 x 10.
        EXPECT_TRUE(hi.save(dir + QStringLiteral("/hi@2x.png")));
        QImage plain(7, 5, QImage::Format_ARGB32);
        plain.fill(Qt::yellow);
        EXPECT_TRUE(plain.save(dir + QStringLiteral("/plain.png")));
        // Rows 0-3 red (the top cap), row 4 green (the row that stretches), rows 5-9 blue (bottom cap).
        QImage banded(10, 10, QImage::Format_ARGB32);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                banded.setPixelColor(x, y, y < 4 ? Qt::red : y == 4 ? Qt::green : Qt::blue);
        EXPECT_TRUE(banded.save(dir + QStringLiteral("/banded.png")));
    }
    QString path(const QString& name) const { return dir + QLatin1Char('/') + name; }
    QString dir;
};

QColor pixel(const QPixmap& pm, int x, int y) { return pm.toImage().pixelColor(x, y); }

TEST(ImageNamed, FindsEachFormUnderTheNameTheScreensUse) {
    ArtFolder art;
    struct Case {
        const char* name;
        QSize natural;
        QColor colour;
    };
    for (const Case& c : {Case{"add.png", QSize(40, 20), Qt::green}, Case{"hi.png", QSize(10, 10), Qt::blue},
                          Case{"plain.png", QSize(7, 5), Qt::yellow}}) {
        const QString name = art.path(QString::fromLatin1(c.name));
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ImageNamed::exists(name));
        EXPECT_EQ(ImageNamed::naturalSize(name), c.natural);
        const QPixmap natural = ImageNamed::pixmap(name, {}, 1);
        EXPECT_EQ(natural.size(), c.natural);
        EXPECT_EQ(pixel(natural, c.natural.width() / 2, c.natural.height() / 2), c.colour);
        // At twice the pixel ratio the picture has twice the pixels and the same size in points.
        const QPixmap sharp = ImageNamed::pixmap(name, QSize(30, 12), 2);
        EXPECT_EQ(sharp.size(), QSize(60, 24));
        EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(30, 12));
        EXPECT_EQ(pixel(sharp, 30, 12), c.colour);
    }
}

TEST(ImageNamed, AMissingImageIsALoudMagentaStandIn) {
    ArtFolder art;
    const QString name = art.path(QStringLiteral("nothing_here.png"));
    EXPECT_FALSE(ImageNamed::exists(name));
    EXPECT_EQ(ImageNamed::naturalSize(name), QSize());
    const QPixmap pm = ImageNamed::pixmap(name, QSize(30, 30), 1);
    EXPECT_EQ(pm.size(), QSize(30, 30));
    EXPECT_EQ(pixel(pm, 1, 1), QColor(255, 0, 255));
    EXPECT_EQ(ImageNamed::pixmap(name, {}, 1).size(), QSize(24, 24));
}

TEST(ImageNamed, StretchableKeepsTheCapsAndStretchesTheRowAfterTheTopCap) {
    ArtFolder art;
    // A 10-pixel-high image stretched to 50 with a 4-pixel top cap: the checks expect red rows
    // 0-3, the green row stretched through row 44, and the five blue rows at 45-49; the sampled
    // rows stay away from those edges.
    const QPixmap pm = ImageNamed::stretchable(art.path(QStringLiteral("banded.png")), QSize(30, 50), 4, 0);
    ASSERT_EQ(pm.deviceIndependentSize(), QSizeF(30, 50));
    const qreal dpr = pm.devicePixelRatio();
    // Converts point coordinates to pixels by the pixmap's ratio, so the checks hold at any screen
    // scale.
    auto at = [&](int x, int y) { return pixel(pm, int(x * dpr), int(y * dpr)); };
    for (int y : {0, 2, 3}) EXPECT_EQ(at(15, y), QColor(Qt::red)) << y;
    for (int y : {5, 25, 43}) EXPECT_EQ(at(15, y), QColor(Qt::green)) << y;
    for (int y : {46, 49}) EXPECT_EQ(at(15, y), QColor(Qt::blue)) << y;
    // Both edge columns are green at mid height, showing the row also fills the full 30-point
    // width.
    EXPECT_EQ(at(0, 25), QColor(Qt::green));
    EXPECT_EQ(at(29, 25), QColor(Qt::green));
}

TEST(Animations, PopupBouncesThroughAPictureAndEndsWithTheRealWidget) {
    QWidget parent;
    parent.resize(320, 548);
    auto* page = new QWidget(&parent);
    page->setGeometry(parent.rect());
    parent.show();
    bool done = false;
    // popup returns the animation through a base type, hence the cast; the callback marks the end.
    auto* anim = qobject_cast<QVariantAnimation*>(Animations::popup(page, [&] { done = true; }));
    ASSERT_NE(anim, nullptr);
    EXPECT_TRUE(Animations::isPopupRunning(page));
    // 300 ms long, so time 150 is the middle key time, where the scale peaks at 1.2.
    EXPECT_EQ(anim->duration(), 300);
    // Scale 0.5 → 1.2 → 1.0 at key times 0, 0.5 and 1.
    anim->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(anim->currentValue().toDouble(), 0.5);
    anim->setCurrentTime(150);
    EXPECT_DOUBLE_EQ(anim->currentValue().toDouble(), 1.2);
    // The picture sits over the page while it bounces (and lets taps through).
    auto covers = [&] {
        int n = 0;
        for (QWidget* w : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != page && w->isVisible() && w->geometry().contains(page->geometry())) ++n;
        return n;
    };
    EXPECT_EQ(covers(), 1);
    // After the end flushDeletes runs the cover's pending removal, so no cover is counted and the
    // page itself shows.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
    flushDeletes();
    EXPECT_FALSE(Animations::isPopupRunning(page));
    EXPECT_EQ(covers(), 0);
    EXPECT_TRUE(page->isVisible());

    // Cancelling leaves the page as it is, without a cover.
    Animations::popup(page);
    // Cancelled right after starting, before any frame runs.
    Animations::cancelPopup(page);
    flushDeletes();
    EXPECT_FALSE(Animations::isPopupRunning(page));
    EXPECT_EQ(covers(), 0);
}

TEST(Animations, SlideAndFadeEndWhereAsked) {
    QWidget parent;
    parent.resize(320, 548);
    auto* banner = new QWidget(&parent);
    // The banner starts just above the parent, y = -33 for its 33-pixel height, and slides down to
    // y = 6.
    banner->setGeometry(5, -33, 310, 33);
    parent.show();
    bool slid = false;
    Animations::slide(banner, QPoint(5, 6), 1000, [&] { slid = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return slid; }));
    EXPECT_EQ(banner->pos(), QPoint(5, 6));
    bool faded = false;
    // Fading out is expected to hide the banner and take its graphics effect away at the end.
    Animations::fadeOut(banner, 100, [&] { faded = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return faded; }));
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(banner->graphicsEffect(), nullptr);
}

TEST(KeyboardAvoidingScrollView, ScrollsTheFocusedFieldAboveTheKeyboard) {
    KeyboardAvoidingScrollView area;
    area.resize(320, 300);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    QList<QLineEdit*> fields;
    // Twelve 40-pixel fields with 40 pixels of spacing after each make the content far taller than
    // the 300-pixel area, so the last field starts out of view.
    for (int i = 0; i < 12; ++i) {
        auto* field = new QLineEdit;
        field->setFixedHeight(40);
        layout->addWidget(field);
        layout->addSpacing(40);
        fields.append(field);
    }
    area.setWidget(content);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    // With a 120-pixel keyboard the viewport may be at most 180 pixels high.
    area.setKeyboardHeight(120);
    EXPECT_EQ(area.keyboardHeight(), 120);

    QLineEdit* last = fields.last();
    last->setFocus(Qt::TabFocusReason);
    // Waits for the scroll as well as the focus, since the checks below need both.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return last->hasFocus() && area.verticalScrollBar()->value() > 0; }));
    const QRect inViewport(last->mapTo(area.viewport(), QPoint(0, 0)), last->size());
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
    EXPECT_GE(inViewport.top(), 0);
    EXPECT_LE(inViewport.bottom(), area.viewport()->height());
    EXPECT_LE(area.viewport()->height(), 300 - 120) << "the keyboard's area is not part of the view";

    // Focusing the first field again is expected to scroll all the way back to 0.
    fields.first()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return fields.first()->hasFocus(); }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return area.verticalScrollBar()->value() == 0; }));
}

}  // namespace

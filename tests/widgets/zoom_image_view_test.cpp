// The zooming picture view under real mouse and wheel events, offscreen. The picture is a gradient
// whose colour names the point of the picture (red across, green down), so what is under the pointer
// is read from the rendered view itself: Ctrl+wheel keeps that point under the pointer, a drag on a
// zoomed picture moves it by exactly the distance dragged, and a press without movement stays a tap.
#include "widgets/ZoomImageView.h"

#include "TestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr int kSide = 1024;

QImage gradient() {
    QImage image(kSide, kSide, QImage::Format_RGB32);
    for (int y = 0; y < kSide; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kSide; ++x) line[x] = qRgb(x * 256 / kSide, y * 256 / kSide, 128);
    }
    return image;
}

// The deepest widget under a point of the view gets the event, as with a real pointer.
QWidget* under(QWidget* view, QPoint pos) {
    QWidget* child = view->childAt(pos);
    return child ? child : view;
}

void wheel(QWidget* view, QPoint pos, int delta, Qt::KeyboardModifiers modifiers) {
    QWidget* target = under(view, pos);
    QWheelEvent event(QPointF(target->mapFrom(view, pos)), QPointF(view->mapToGlobal(pos)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

void drag(QWidget* view, QPoint from, QPoint to, int steps = 10) {
    QWidget* target = under(view, from);
    auto send = [&](QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(target->mapFrom(view, pos)), QPointF(view->mapToGlobal(pos)), button,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i)
        send(QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// The picture point shown at a point of the view, read from the rendering: (red, green) scaled back
// to the picture's pixels.
QPointF shownAt(QWidget* view, QPoint pos) {
    const QColor colour = view->grab().toImage().pixelColor(pos);
    return QPointF((colour.red() + 0.5) * kSide / 256.0, (colour.green() + 0.5) * kSide / 256.0);
}

class ZoomImageViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Square, as the picture: zoomed past 1 it overflows both ways, so both can keep their point.
        view.resize(320, 320);
        view.setImage(gradient());
        view.setTapsEnabled(true);
        view.show();
        TestSupport::spin(50ms);
    }
    ZoomImageView view;
};

TEST_F(ZoomImageViewTest, CtrlWheelZoomsAboutThePointer) {
    struct Case {
        QPoint pointer;
        std::vector<int> notches;  // wheel deltas, one event each
    } cases[] = {
        {{60, 120}, {120}},        {{280, 300}, {120, 120}},       {{40, 300}, {120, 120, 120, 120}},
        {{250, 100}, {240, -120}}, {{170, 240}, {30, 30, 30, 30}},  // a fine-grained wheel: four quarter
                                                                    // notches
    };
    for (const Case& c : cases) {
        view.setZoomScale(1.0);
        TestSupport::spin(20ms);
        const QPointF before = shownAt(&view, c.pointer);
        int total = 0;
        for (int delta : c.notches) {
            wheel(&view, c.pointer, delta, Qt::ControlModifier);
            total += delta;
        }
        EXPECT_NEAR(view.zoomScale(), std::pow(ZoomImageView::kWheelStep, total / 120.0), 1e-9);
        const QPointF after = shownAt(&view, c.pointer);
        // One point of the view is at most a few pixels of the picture at these zooms; a colour step is four.
        const double tolerance = 2.0 * kSide / 320.0 / view.zoomScale() + 8;
        EXPECT_NEAR(after.x(), before.x(), tolerance) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_NEAR(after.y(), before.y(), tolerance) << c.pointer.x() << "," << c.pointer.y();
    }
    // Without Ctrl the wheel does not zoom.
    view.setZoomScale(1.0);
    wheel(&view, QPoint(100, 100), 120, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(view.zoomScale(), 1.0);
    // Zooming out never goes below the fitted picture, zooming in never past the maximum.
    wheel(&view, QPoint(100, 100), -120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoomScale(), 1.0);
    for (int i = 0; i < 20; ++i) wheel(&view, QPoint(100, 100), 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoomScale(), ZoomImageView::kMaxZoom);
}

TEST_F(ZoomImageViewTest, AZoomedPictureFollowsADragByTheDistanceDragged) {
    struct Case {
        QPoint from, by;
    } cases[] = {
        {{160, 160}, {-60, -40}},
        {{100, 260}, {70, 25}},
        {{200, 150}, {0, -110}},
        {{250, 280}, {-7, 5}},  // just past the distance at which a drag starts
    };
    QSignalSpy taps(&view, &ZoomImageView::singleTapped);
    for (const Case& c : cases) {
        view.setZoomScale(1.0);
        view.zoomAbout(3.0, QPointF(160, 160));
        TestSupport::spin(20ms);
        const QPoint scrolled(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
        const QPointF grabbed = shownAt(&view, c.from);
        drag(&view, c.from, c.from + c.by);
        EXPECT_EQ(view.horizontalScrollBar()->value(), scrolled.x() - c.by.x());
        EXPECT_EQ(view.verticalScrollBar()->value(), scrolled.y() - c.by.y());
        const QPointF released = shownAt(&view, c.from + c.by);
        EXPECT_NEAR(released.x(), grabbed.x(), 8) << "the picture point stays under the pointer";
        EXPECT_NEAR(released.y(), grabbed.y(), 8);
        EXPECT_DOUBLE_EQ(view.zoomScale(), 3.0) << "a pan does not zoom";
    }
    TestSupport::spin(std::chrono::milliseconds(QApplication::doubleClickInterval() + 100));
    EXPECT_EQ(taps.count(), 0) << "a pan is no tap";

    // At zoom 1 the picture fits: a drag moves nothing; a press and release in place is a tap.
    view.setZoomScale(1.0);
    TestSupport::spin(20ms);
    drag(&view, QPoint(100, 200), QPoint(40, 150));
    EXPECT_EQ(view.horizontalScrollBar()->value(), 0);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    taps.clear();
    drag(&view, QPoint(100, 200), QPoint(100, 200), 1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return taps.count() == 1; }, 5s));
}

TEST_F(ZoomImageViewTest, ReducedCopiesComeFromAnotherThreadAndKeepTheColours) {
    // The copies arrive later, on a turn of the loop; the picture itself shows meanwhile.
    QSignalSpy ready(&view, &ZoomImageView::reducedCopiesReady);
    view.setImage(gradient());
    EXPECT_EQ(view.reducedCopyCount(), 0);
    ASSERT_TRUE(ready.count() > 0 || ready.wait(10000));
    EXPECT_GE(view.reducedCopyCount(), 2) << "1024 halves to 512 and 256 at least";
    // Drawn from a reduced copy at zoom 1, the colour under a point still names that point.
    TestSupport::spin(20ms);
    const QRectF shown = view.pictureRect();
    for (const QPoint pos : {QPoint(40, 200), QPoint(160, 140), QPoint(300, 280)}) {
        const QPointF expected((pos.x() - shown.x()) * kSide / shown.width(),
                               (pos.y() - shown.y()) * kSide / shown.height());
        const QPointF seen = shownAt(&view, pos);
        EXPECT_NEAR(seen.x(), expected.x(), 12) << pos.x();
        EXPECT_NEAR(seen.y(), expected.y(), 12) << pos.y();
    }
    // A picture too small to need copies gets none.
    QImage small(200, 150, QImage::Format_RGB32);
    small.fill(Qt::red);
    view.setImage(small);
    TestSupport::spin(200ms);
    EXPECT_EQ(view.reducedCopyCount(), 0);
}

}  // namespace

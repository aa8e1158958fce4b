/*
 * Tests for overlay widgets: the progress overlay attached to a view, the shared status bar
 * overlay and the strip it writes to, the pop tip bubble, and the GIF generator with its delegate.
 * Timed behaviour is checked by polling with waitUntil, or by letting time pass with spin and then
 * checking that nothing arrived. Deletion is checked through QPointer guards after flushDeletes,
 * because overlays and tips delete themselves later instead of at once.
 */
#include "support/WidgetTestSupport.h"

#include "TestSupport.h"
#include "widgets/AnimatedGifView.h"
#include "widgets/GifGenerator.h"
#include "widgets/PopTipView.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/StatusBarOverlay.h"
#include "widgets/StatusStrip.h"
#include "widgets/WindowShell.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace WidgetTest;

namespace {

// With no overlay on the view, the lookup returns null and hideHUDForView reports false. The
// overlay is a child covering the view's rect and follows the view when it resizes.
TEST(ProgressOverlay, CoversTheViewAndGoesAwayAfterTheDelay) {
    QWidget view;
    view.resize(320, 500);
    view.show();
    EXPECT_EQ(ProgressOverlay::HUDForView(&view), nullptr);
    EXPECT_FALSE(ProgressOverlay::hideHUDForView(&view, false));

    ProgressOverlay* hud = ProgressOverlay::showHUDAddedTo(&view, true);
    hud->setMode(ProgressOverlay::CustomView);
    hud->setCustomView(QPixmap(37, 37));
    hud->setLabelText(QStringLiteral("哎呀，网络有问题，请重试!"));
    EXPECT_EQ(ProgressOverlay::HUDForView(&view), hud);
    EXPECT_EQ(hud->parentWidget(), &view);
    EXPECT_EQ(hud->geometry(), view.rect());
    EXPECT_EQ(hud->labelText(), QStringLiteral("哎呀，网络有问题，请重试!"));
    EXPECT_EQ(hud->mode(), ProgressOverlay::CustomView);
    view.resize(320, 300);
    EXPECT_EQ(hud->geometry(), view.rect()) << "follows the view's size";

    QPointer<ProgressOverlay> guard(hud);
    // A delayed hide leaves the overlay in place and findable until the delay runs out. After that
    // it deletes itself, which the polling loop sees once flushDeletes runs.
    hud->hide(true, 0.2);
    EXPECT_EQ(ProgressOverlay::HUDForView(&view), hud) << "still there until the delay passes";
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        flushDeletes();
        return guard.isNull();
    }));
    EXPECT_EQ(ProgressOverlay::HUDForView(&view), nullptr);
}

// Overlays stack on one view: the lookup returns the most recently added one, and hideHUDForView
// removes only that one, exposing the earlier overlay.
TEST(ProgressOverlay, HideForViewTakesTheTopmostAndAViewDeletedFirstIsFine) {
    auto* view = new QWidget;
    view->resize(200, 200);
    ProgressOverlay* first = ProgressOverlay::showHUDAddedTo(view, false);
    ProgressOverlay* second = ProgressOverlay::showHUDAddedTo(view, false);
    EXPECT_EQ(ProgressOverlay::HUDForView(view), second);
    EXPECT_TRUE(ProgressOverlay::hideHUDForView(view, false));
    EXPECT_EQ(ProgressOverlay::HUDForView(view), first);
    first->hide(true, 0.05);
    delete view;  // the pending hide dies with the overlay
    // The 150 ms spin lets the 0.05 delay run out after the view and its overlays are gone. The
    // test passes if nothing crashes.
    TestSupport::spin(std::chrono::milliseconds(150));
}

TEST(StatusBarOverlay, ShowsTheMessageInTheStripForItsDuration) {
    WindowShell shell;
    // sharedInstance returns the same object each time. A null strip makes it use the strip of the
    // shell created just above.
    StatusBarOverlay* overlay = StatusBarOverlay::sharedInstance();
    EXPECT_EQ(overlay, StatusBarOverlay::sharedInstance());
    overlay->setStatusStrip(nullptr);
    EXPECT_EQ(overlay->statusStrip(), shell.statusStrip()) << "the window's strip by default";

    // The message appears in the strip at once and is cleared after the 0.3 duration, leaving the
    // strip empty.
    overlay->postImmediateMessage(QStringLiteral("复制成功"), 0.3, false);
    EXPECT_EQ(overlay->visibleMessage(), QStringLiteral("复制成功"));
    EXPECT_EQ(shell.statusStrip()->message(), QStringLiteral("复制成功"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return overlay->visibleMessage().isEmpty(); }));
    EXPECT_EQ(shell.statusStrip()->message(), QString());

    // A second message replaces the first and gets its own full duration.
    overlay->postImmediateMessage(QStringLiteral("one"), 0.2, true);
    // The wait has to cover the full 0.6 of the second message, not the 0.2 left from the first.
    overlay->postImmediateMessage(QStringLiteral("two"), 0.6, true);
    EXPECT_EQ(shell.statusStrip()->message(), QStringLiteral("two"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return overlay->visibleMessage().isEmpty(); }));
}

TEST(StatusStrip, ActivityBadgeAndTap) {
    StatusStrip strip;
    strip.resize(320, StatusStrip::kHeight);
    strip.setNetworkActivityIndicatorVisible(true);
    EXPECT_TRUE(strip.isNetworkActivityIndicatorVisible());
    strip.setBadge(5);
    EXPECT_EQ(strip.badge(), 5);
    // A negative badge is clamped to zero.
    strip.setBadge(-2);
    EXPECT_EQ(strip.badge(), 0);
    QSignalSpy taps(&strip, &StatusStrip::tapped);
    // A single click inside the strip emits tapped exactly once.
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(160, 10));
    EXPECT_EQ(taps.count(), 1);
}

TEST(PopTipView, PointsAtTheTargetAndATapOutsideDismissesIt) {
    QWidget container;
    container.resize(320, 500);
    auto* target = new QPushButton(QStringLiteral("+"), &container);
    target->setGeometry(270, 10, 40, 30);
    container.show();

    auto* content = new QWidget;
    content->resize(230, 95);
    auto* inside = new QPushButton(QStringLiteral("album"), content);
    inside->setGeometry(0, 50, 230, 45);
    int insideClicks = 0;
    QObject::connect(inside, &QPushButton::clicked, [&] { ++insideClicks; });
    auto* tip = new PopTipView(content);
    tip->setBackgroundColor(QColor::fromRgbF(0.18, 0.18, 0.18, 0.92));
    QSignalSpy dismissed(tip, &PopTipView::dismissedByUser);
    // The target spans y 10 to 39 near the top, so the bubble goes below it, pointing up, with its
    // top at 40. It is also kept inside the container's width, 0 to 319.
    tip->presentPointingAtView(target, &container, false);

    EXPECT_TRUE(tip->isVisible());
    EXPECT_TRUE(tip->pointsUp());
    EXPECT_EQ(tip->geometry().top(), target->geometry().bottom() + 1);
    EXPECT_GE(tip->geometry().left(), 0);
    EXPECT_LE(tip->geometry().right(), container.width() - 1);
    EXPECT_EQ(tip->content(), content);
    EXPECT_EQ(tip->backgroundColor(), QColor::fromRgbF(0.18, 0.18, 0.18, 0.92));

    // A tap on the content works and keeps the bubble.
    QTest::mouseClick(inside, Qt::LeftButton);
    EXPECT_EQ(insideClicks, 1);
    EXPECT_EQ(dismissed.count(), 0);

    QPointer<PopTipView> guard(tip);
    // A tap outside the bubble emits dismissedByUser once, then the tip deletes itself later.
    tap(&container, QPoint(20, 400));
    EXPECT_EQ(dismissed.count(), 1);
    flushDeletes();
    EXPECT_TRUE(guard.isNull());
    // After it is gone taps reach the container's widgets again.
    int targetClicks = 0;
    QObject::connect(target, &QPushButton::clicked, [&] { ++targetClicks; });
    // With the tip gone, a tap on the target reaches the button, so nothing is left catching
    // input.
    tap(&container, target->geometry().center());
    EXPECT_EQ(targetClicks, 1);
}

TEST(PopTipView, GoesAboveATargetNearTheBottom) {
    QWidget container;
    container.resize(320, 500);
    auto* target = new QWidget(&container);
    target->setGeometry(268, 460, 29, 25);
    container.show();
    auto* content = new QWidget;
    content->resize(160, 50);
    auto* tip = new PopTipView(content);
    tip->presentPointingAtView(target, &container, true);
    EXPECT_FALSE(tip->pointsUp());
    // Only 15 rows (485 to 499) are free below this target, too few for the 50-tall content, so
    // the bubble goes above. Because it is animated, the test waits until its bottom reaches 459,
    // one row above the target.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return tip->geometry().bottom() == target->geometry().top() - 1; }));
    tip->dismissAnimated(false);
}

// Views are stored in a shared_ptr vector so a test can still read them after the receiver is
// deleted.
class GifReceiver : public QObject, public GifGeneratorDelegate {
public:
    std::shared_ptr<std::vector<AnimatedGifView*>> views = std::make_shared<std::vector<AnimatedGifView*>>();
    void asynRenderGifImage(AnimatedGifView* view) override { views->push_back(view); }
};

QString gifPath() {
    return TestSupport::fixturePath(QStringLiteral("three_frames.gif"));
}

TEST(GifGenerator, DeliversAPlayingViewOnTheMainThread) {
    ASSERT_TRUE(QFile::exists(gifPath()));
    GifReceiver receiver;
    GifGenerator generator(gifPath(), QSize(284, 142), &receiver);
    QSignalSpy finished(&generator, &GifGenerator::finished);
    generator.start();
    // Delivery only happens later through the event loop, so nothing is there right after start.
    EXPECT_TRUE(receiver.views->empty()) << "never delivered synchronously";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    ASSERT_EQ(receiver.views->size(), 1u);
    // The delivered view is handed to the test, and unique_ptr deletes it at the end.
    std::unique_ptr<AnimatedGifView> view(receiver.views->at(0));
    EXPECT_EQ(view->size(), QSize(284, 142));
    EXPECT_EQ(view->frameCount(), 3);
    EXPECT_TRUE(view->isPlaying());
    // Scaled to fit the 284 × 142 box with its 2:1 shape kept.
    EXPECT_EQ(view->movie()->scaledSize(), QSize(284, 142));
}

TEST(GifGenerator, CancelledGoneOrBrokenDeliversNothing) {
    {
        GifReceiver receiver;
        GifGenerator generator(gifPath(), QSize(100, 100), &receiver);
        generator.start();
        // Cancelling right after start means nothing is delivered, even after 200 ms.
        generator.cancel();
        EXPECT_TRUE(generator.isCancelled());
        TestSupport::spin(std::chrono::milliseconds(200));
        EXPECT_TRUE(receiver.views->empty());
    }
    {
        auto* receiver = new GifReceiver;
        // The vector is copied out before the receiver is deleted, so it can still be checked
        // afterwards.
        auto views = receiver->views;
        GifGenerator generator(gifPath(), QSize(100, 100), receiver);
        QSignalSpy finished(&generator, &GifGenerator::finished);
        generator.start();
        delete receiver;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }));
        // With the receiver gone, finished reports false and no view is delivered.
        EXPECT_FALSE(finished.at(0).at(0).toBool());
        EXPECT_TRUE(views->empty());
    }
    {
        const QString notGif = TestSupport::makeTempDir() + QStringLiteral("/x.gif");
        QFile f(notGif);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A file with a GIF header and nothing usable after it makes finished report false.
        f.write("GIF89a but then nothing useful");
        f.close();
        GifReceiver receiver;
        GifGenerator generator(notGif, QSize(100, 100), &receiver);
        QSignalSpy finished(&generator, &GifGenerator::finished);
        generator.start();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return finished.count() == 1; }));
        EXPECT_FALSE(finished.at(0).at(0).toBool());
        EXPECT_TRUE(receiver.views->empty());
    }
    {
        // The generator itself going away before the answer is fine too.
        GifReceiver receiver;
        auto* generator = new GifGenerator(gifPath(), QSize(100, 100), &receiver);
        generator->start();
        // Deleting the generator before it answers means nothing reaches the receiver within 200
        // ms.
        delete generator;
        TestSupport::spin(std::chrono::milliseconds(200));
        EXPECT_TRUE(receiver.views->empty());
    }
}

}  // namespace

// The list's "N条新消息" banner, offscreen: a second banner that comes while the first is still on
// its way (sliding in, staying, sliding out) carries on from where the first is, with the new count,
// instead of jumping back above the list to slide in again.
#include "model/User.h"
#include "support/WindowFixture.h"
#include "view/MessageView/MessageListViewController.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

using List = MessageListViewController;

class ListBannerTest : public WindowFixture {};

TEST_F(ListBannerTest, ASecondBannerDuringTheFirstsAnimationDoesNotJump) {
    User::defaultUser()->setToid(QStringLiteral("7777"));
    User::defaultUser()->saveUpdate();
    launch(QStringLiteral("127.0.0.1:1"));
    const int slideMs = int(List::kBannerSlideSeconds * 1000), stayMs = int(List::kBannerStaySeconds * 1000);
    // When the second banner comes, counted from the first: sliding in, staying, sliding out.
    for (const int afterMs : {slideMs / 3, slideMs + (stayMs - slideMs) / 2, stayMs + slideMs / 3}) {
        list_->showBanner(3);
        QLabel* banner = list_->banner();
        ASSERT_NE(banner, nullptr);
        TestSupport::spin(std::chrono::milliseconds(afterMs));
        const int atSecond = banner->y();
        list_->showBanner(5);
        EXPECT_EQ(banner->text(), QStringLiteral("5条新消息"));
        // From here the banner only moves towards its shown place, then stays there.
        int lowest = atSecond, previous = atSecond;
        bool turnedBack = false;
        QElapsedTimer watch;
        watch.start();
        while (watch.elapsed() < slideMs + 200) {
            TestSupport::spin(5ms);
            const int y = banner->y();
            lowest = std::min(lowest, y);
            if (y < previous) turnedBack = true;
            previous = y;
        }
        EXPECT_GE(lowest, atSecond) << "second banner " << afterMs << " ms after the first";
        EXPECT_FALSE(turnedBack) << "second banner " << afterMs << " ms after the first";
        EXPECT_EQ(banner->y(), List::kBannerShownY) << afterMs;
        // And it still goes away in the end.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return banner->y() == -List::kBannerHeight; }, 10s))
            << afterMs;
    }
}

}  // namespace

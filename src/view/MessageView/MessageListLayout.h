#pragma once

#include "widgets/Theme.h"

// Where the message list and the screens it opens put their parts, in points.
namespace MessageListLayout {
constexpr int kBarButton = Theme::Metrics::kBarButton;
constexpr int kEmptyPictureWidth = Theme::Metrics::kWindowWidth, kEmptyPictureHeight = 300,
              kEmptyPictureTop = 60;
constexpr int kBannerRadius = 6, kBannerFontPx = Theme::Type::kBody;
}  // namespace MessageListLayout

// A row of the forward sheet's message list.
namespace MsgInfoCellLayout {
constexpr int kMargin = 10, kThumbSize = 70, kTextX = 90, kTextWidth = 220;
constexpr int kTitleY = 18, kTitleHeight = 24, kDetailY = 46, kDetailHeight = 20;
constexpr int kTitleFontPx = Theme::Type::kBody, kDetailFontPx = Theme::Type::kCaption;
}  // namespace MsgInfoCellLayout

namespace CameraLayout {
constexpr int kButtonHeight = Theme::Metrics::kTouchHeight, kButtonRadius = 8, kButtonPadding = 18;
constexpr int kButtonFontPx = Theme::Type::kCallout;
}  // namespace CameraLayout

namespace CommitPictureLayout {
constexpr int kBarHeight = Theme::Metrics::kBarHeight;
constexpr int kSendButton = Theme::Metrics::kBarButton;
constexpr int kLoadingTipWidth = 140, kLoadingTipHeight = 40, kLoadingTipRadius = 8;
constexpr int kLoadingTipFontPx = Theme::Type::kBody;
}  // namespace CommitPictureLayout

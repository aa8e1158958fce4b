#pragma once

#include "widgets/Theme.h"

// Where the camera and the photo preview put their parts, in points.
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

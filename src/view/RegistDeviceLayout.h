#pragma once

#include "widgets/Theme.h"

// Where the first-start screen puts its parts, in points.
namespace RegistDeviceLayout {
constexpr int kLogoSide = 96, kLogoY = 140;
constexpr int kNameY = 250, kNameHeight = 60;
constexpr int kNameFontPx = Theme::Type::kTitle1, kSubtitleFontPx = Theme::Type::kSubhead;
constexpr int kTipWidth = 260, kTipY = 330, kTipHeight = Theme::Metrics::kTouchHeight;
constexpr int kTipFontPx = Theme::Type::kBody;
constexpr int kRetryGap = 60;  // from the tip's top to the retry button's
constexpr int kRetryWidth = 140, kRetryHeight = 40, kRetryRadius = 8, kRetryFontPx = Theme::Type::kCallout;
}  // namespace RegistDeviceLayout

#pragma once

#include "widgets/Theme.h"

// Where the viewers put their parts, in points.
namespace FileBrowserLayout {
constexpr int kToolbarMargin = 12;
constexpr int kTipFontPx = Theme::Type::kBody, kTipHeight = 120;  // the "cannot show this file" tip, centred
constexpr int kTextPadding = 6;
constexpr int kPlayerMargin = 24;
constexpr int kPlayerGlyphFontPx = 72;  // the note standing for a sound file
constexpr int kPlayerNameFontPx = Theme::Type::kCallout, kPlayerTimeFontPx = Theme::Type::kFootnote;
constexpr int kPlayButtonHeight = 40, kPlayButtonRadius = 8, kPlayButtonFontPx = Theme::Type::kBody;
}  // namespace FileBrowserLayout

namespace ImageBrowserLayout {
constexpr int kToolbarMargin = 12;
// Below the picture's centre: the progress bar, the retry button (or the loading tip), then the error tip.
constexpr int kProgressBelowCentre = 70, kRetryBelowCentre = 60, kErrorTipGap = 6;
constexpr int kRetryFontPx = Theme::Type::kBody;
constexpr int kTipFontPx = Theme::Type::kSubhead;
}  // namespace ImageBrowserLayout

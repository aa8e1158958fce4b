#pragma once

#include "widgets/Theme.h"
// Where everything on a message page goes, in points. The row heights of the list follow from these
// numbers, so the drawing code and the height rule both read them from here.
namespace MessagePageLayout {
// Card and header.
constexpr int kCardX = 4, kCardY = 8, kCardWidth = 304, kCardBottom = 35, kCardTopCap = 20;
constexpr int kHeaderX = 14, kHeaderY = 10, kHeaderWidth = 284, kHeaderHeight = 14;
constexpr int kTitleFontPx = Theme::Type::kFootnote, kTimeFontPx = Theme::Type::kCaption;
constexpr int kClockSize = 13, kClockXShortTime = 209, kClockXLongTime = 169, kLongTimeChars = 11;
// The lock before a sealed message's title.
constexpr int kLockSize = 13, kLockGap = 3;
constexpr int kRuleX = 6, kRuleY = 40, kRuleWidth = 300;
// Text.
constexpr int kBodyTop = 44;
constexpr int kTextX = 14, kTextWidth = 284, kTextWrapWidth = 268, kTextMaxHeight = 5000, kTextExtra = 20;
constexpr int kTextFontPx = Theme::Type::kBody, kTextGap = 10;
// Thumbnail.
constexpr int kThumbGapAbove = 5, kThumbGapBelow = 15;
constexpr int kThumbX = 14, kThumbMaxWidth = 284;
constexpr int kThumbPlaceholderX = 11, kThumbPlaceholderWidth = 290, kThumbPlaceholderHeight = 112;
constexpr int kOverlayTextAboveCentre = 30, kOverlayIconBelowCentre = 20, kOverlayLabelBelowCentre = 30;
constexpr int kUploadFailedIconWidth = 39, kUploadFailedIconHeight = 34;
constexpr int kPercentLabelWidth = 200, kPercentLabelHeight = 30, kOverlayFontPx = Theme::Type::kBody;
// The upload spinner at the overlay's centre: its side and its spokes' ends from the centre.
constexpr int kSpinnerSide = 30;
constexpr double kSpinnerInner = 7, kSpinnerOuter = 13, kSpinnerSpokeWidth = 2.5;
constexpr double kUploadShownFraction = 95;
// Download panel.
constexpr int kPanelX = 14, kPanelGapAbove = 10, kPanelGapBelow = 10, kPanelWidth = 276, kPanelHeight = 57;
// Menu button and pop-up menu.
constexpr int kMenuButtonX = 268, kMenuButtonWidth = 29, kMenuButtonHeight = 25;
constexpr int kMenuItemWidth = 40, kMenuItemHeight = 50;
constexpr int kMenuWidthFull = 160, kMenuWidthDeleteOnly = 60, kMenuHeight = 50;
constexpr int kMenuCopyX = 0, kMenuForwardX = 60, kMenuDeleteX = 120, kMenuDeleteOnlyX = 10;
// The list adds this below every page.
constexpr int kRowExtra = 15;
}  // namespace MessagePageLayout

namespace FileDownloadCellLayout {
constexpr int kIconX = 8, kIconY = 8, kIconSize = 40;
constexpr int kTitleX = 56, kTitleWidth = 150, kTitleHeight = 22, kTitleYLowered = 17, kTitleYRaised = 6;
constexpr int kFailureY = 30, kFailureHeight = 20, kProgressY = 36, kProgressHeight = 6;
constexpr int kButtonX = 210, kButtonY = 13, kButtonWidth = 58, kButtonHeight = 30;
constexpr int kTitleFontPx = Theme::Type::kBody, kFailureFontPx = Theme::Type::kCaption;
constexpr int kButtonFontPx = Theme::Type::kSubhead, kButtonRadius = 5, kPanelRadius = 6;
}  // namespace FileDownloadCellLayout

// The list screen itself.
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

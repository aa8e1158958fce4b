#pragma once

// The type every screen of the window starts from: a CJK face at the phone's 14-pixel body size,
// so the Chinese texts draw in one font on every desktop. The window client and the screenshot
// tour both set it before the first widget exists.
namespace WindowFont {
void apply();
}

#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// Images by the names the screens use ("add.png"), looked up in the ":/images/" resource folder. The art
// may exist as the PNG itself, as an SVG of the same stem (rendered at the requested size and pixel
// ratio, so it stays sharp at every scale) or as a "@2x" PNG. A missing image shows as a loud magenta "?"
// so that it is noticed on screen, never as an empty hole. While the dark set is in use, an image with a
// "_dark" twin ("message_page_dark.svg") is drawn from the twin; whoever shows one follows the switch.
class ImageNamed {
public:
    // pointSize empty: the image's natural size. dpr 0: the application's device pixel ratio.
    static QPixmap pixmap(const QString& name, QSize pointSize = {}, qreal dpr = 0);
    // A button icon; pressedName (when given) is shown while the button is down.
    static QIcon icon(const QString& name, const QString& pressedName = {});
    // The natural size in points (an SVG's view box, a PNG's pixels, a "@2x" PNG's pixels / 2).
    static QSize naturalSize(const QString& name);
    // A stretchable image: the corners (topCap × leftCap, mirrored at the bottom and right) keep their
    // size, the edges stretch along one axis and the middle stretches along both.
    static QPixmap stretchable(const QString& name, QSize size, int topCap, int leftCap);
    // Whether any form of the image exists in the resources.
    static bool exists(const QString& name);

    // The window's language ("en"; empty for the Chinese the art is drawn in): pictures with words
    // in them come from "<stem>.en.svg" where one exists, and localized() finds documents the same way.
    static void setLanguage(const QString& code);
    // ":/appInfo.htm" becomes ":/appInfo.en.htm" when the language is English and that file exists.
    static QString localized(const QString& resourcePath);
};

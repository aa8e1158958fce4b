/*
 * Sets the application-wide default font to a CJK face at 14 pixels.
 */
#include "app/WindowFont.h"

#include <QApplication>
#include <QFont>

void WindowFont::apply() {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(14);
    QApplication::setFont(font);
}

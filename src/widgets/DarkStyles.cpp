/*
 * Builds the styling for the parts Qt's own style keeps light: scroll bar rules, the check box
 * label colour and HTML documents. Each follow function hands Theme::follow a lambda that
 * reapplies the look for the current scheme, so it runs again whenever the scheme changes. With
 * the light scheme the lambdas go back to the default palette or to the caller's light style
 * sheet. followDocument appends scrollBars() so a dark document gets the same handles as the
 * lists.
 */
#include "widgets/DarkStyles.h"

#include <QCheckBox>
#include <QPalette>
#include <QScrollBar>
#include <QTextBrowser>

#include "widgets/Theme.h"

namespace DarkStyles {

QString scrollBars() {
    // An empty string with the light scheme lets callers append the result to any style sheet
    // without a check.
    if (Theme::scheme() != Theme::Scheme::Dark) return {};
    return QStringLiteral(
               "QScrollBar:vertical{background:transparent;width:6px;margin:2px 1px 2px 0}"
               "QScrollBar::handle:vertical{background:%1;border-radius:2px;min-height:24px}"
               "QScrollBar::add-line,QScrollBar::sub-line{height:0;width:0}"
               "QScrollBar::add-page,QScrollBar::sub-page{background:transparent}")
        .arg(Theme::css(Theme::palette().scrollHandle));
}

void followCheckBox(QCheckBox* box) {
    Theme::follow(box, [box] {
        if (Theme::scheme() != Theme::Scheme::Dark) {
            // A default-constructed palette drops the label colour set in dark mode, so switching
            // back to light restores Qt's look.
            box->setPalette(QPalette());
            return;
        }
        QPalette pal = box->palette();
        pal.setColor(QPalette::WindowText, Theme::palette().textLabel);
        box->setPalette(pal);
    });
}

void followDocument(QTextBrowser* browser, const QString& html, const QString& lightStyle) {
    Theme::follow(browser, [browser, html, lightStyle] {
        // The position is read before setHtml, which resets it, and put back at the end so a
        // scheme change keeps the reader's place.
        const int scroll = browser->verticalScrollBar() ? browser->verticalScrollBar()->value() : 0;
        if (Theme::scheme() != Theme::Scheme::Dark) {
            browser->setStyleSheet(lightStyle);
            browser->setHtml(html);
        } else {
            const Theme::Palette& colours = Theme::palette();
            // The agreement names the light set's text, accent and note colours; each reads as its dark twin.
            QString dark = html;
            // Matching ignores case, so "#2b2f33" is replaced too; any colour other than these
            // three stays as the HTML wrote it.
            dark.replace(QLatin1String("#2B2F33"), Theme::css(colours.text), Qt::CaseInsensitive)
                .replace(QLatin1String("#1E88E5"), Theme::css(colours.accentText), Qt::CaseInsensitive)
                .replace(QLatin1String("#8A94A0"), Theme::css(colours.textTertiary), Qt::CaseInsensitive);
            browser->setStyleSheet(
                QStringLiteral("QTextBrowser{background:%1;color:%2;border:none;padding:8px}")
                    .arg(Theme::css(colours.surface), Theme::css(colours.text)) +
                scrollBars());
            browser->setHtml(dark);
        }
        if (browser->verticalScrollBar()) browser->verticalScrollBar()->setValue(scroll);
    });
}

}  // namespace DarkStyles

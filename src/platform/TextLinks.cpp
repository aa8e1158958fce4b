#include "platform/TextLinks.h"

#include <QRegularExpression>

namespace {

// One pass over the text with the three kinds of link in one pattern, so that overlapping matches
// (a number inside an address) are decided by position, not by the order of the kinds.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<url>(?:https?://|www\.)[^\s<>"'，。！？、；：）》]+))"
                       R"(|(?<mail>[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}))"
                       R"(|(?<phone>(?<![\w.])\+?\d[\d -]{5,}\d(?![\w.])))"));
    return pattern;
}

QString escapedWithBreaks(const QString& text) {
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

}  // namespace

QString TextLinks::toHtml(const QString& text) {
    QString html;
    qsizetype last = 0;
    auto it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        html += escapedWithBreaks(text.mid(last, match.capturedStart() - last));
        const QString shown = match.captured();
        QString target;
        if (!match.captured(QStringLiteral("url")).isEmpty())
            target = shown.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? QStringLiteral("http://") + shown : shown;
        else if (!match.captured(QStringLiteral("mail")).isEmpty())
            target = QStringLiteral("mailto:") + shown;
        else
            target = QStringLiteral("tel:") + QString(shown).remove(QLatin1Char(' ')).remove(QLatin1Char('-'));
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped());
        last = match.capturedEnd();
    }
    html += escapedWithBreaks(text.mid(last));
    return QStringLiteral("<div style=\"white-space:pre-wrap\">") + html + QStringLiteral("</div>");
}

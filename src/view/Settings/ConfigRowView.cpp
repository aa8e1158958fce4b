/*
 * Paints a settings row by hand as a clickable button. The constructor fixes its height and focus
 * behaviour. paintEvent draws, in order: the ground, one or two elided text lines, the chevron
 * unless a switch is present, the optional hairline and the focus ring. addSwitch creates the
 * switch once, and resizeEvent keeps it pinned at the right. paintEvent reads the switch's x to
 * know where text must stop, so where the switch sits decides how wide the text may be.
 */
#include "view/Settings/ConfigRowView.h"

#include "view/Settings/SwitchButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "widgets/FocusRing.h"
#include "widgets/Theme.h"

#include <QKeyEvent>

ConfigRowView::ConfigRowView(const QString& title, const QString& detail, int height, QWidget* parent)
    : QAbstractButton(parent), title_(title), detail_(detail), height_(height) {
    // The height comes from the caller (kHeight or kTallHeight as the list chooses), and sizeHint
    // reports the same value.
    setFixedHeight(height);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
}

void ConfigRowView::setTitle(const QString& title) {
    title_ = title;
    setAccessibleName(title);
    update();
}

void ConfigRowView::setSeparator(bool on) {
    separator_ = on;
    update();
}

QSize ConfigRowView::sizeHint() const { return {300, height_}; }

// Repeated calls return the same switch, so the row's click is wired to toggle it only once.
SwitchButton* ConfigRowView::addSwitch() {
    if (!switch_) {
        switch_ = new SwitchButton(this);
        switch_->setAccessibleName(title_);
        switch_->setAccessibleDescription(tr("开关：打开或关闭“%1”").arg(title_));
        connect(this, &QAbstractButton::clicked, switch_, &QAbstractButton::toggle);
        update();
    }
    return switch_;
}

void ConfigRowView::resizeEvent(QResizeEvent*) {
    // Centred vertically, with its right edge kSwitchRight in: for a row 300 wide and a switch w
    // wide, x = 300 - 12 - w = 288 - w.
    if (switch_) switch_->move(width() - kSwitchRight - switch_->width(), (height() - switch_->height()) / 2);
}

void ConfigRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme::Palette& colours = Theme::palette();
    p.fillRect(rect(), isDown() ? colours.rowPressed : colours.surface);
    // Text stops 8 before the switch or before the chevron: at width 300 with no switch, 300 - 16
    // - 8 - 8 = 268, leaving 268 - 20 = 248 for text starting at kTextX.
    const int textRight = switch_ ? switch_->x() - 8 : width() - kChevronRight - kChevronSize - 8;

    // Whether a line had to be cut, for the screenshot tour's check that every text fits.
    bool cut = false;
    auto drawLine = [&](const QString& text, int y, int px, bool bold, const QColor& colour) {
        QFont f = font();
        f.setPixelSize(px);
        f.setBold(bold);
        p.setFont(f);
        p.setPen(colour);
        const QFontMetrics metrics(f);
        // The check measures the full text, not the elided one, so cut turns true once either line
        // is wider than its box and stays true for this paint.
        cut = cut || metrics.horizontalAdvance(text) > textRight - kTextX;
        p.drawText(QRect(kTextX, y, textRight - kTextX, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                   metrics.elidedText(text, Qt::ElideRight, textRight - kTextX));
    };
    drawLine(title_, kTitleY, kTitlePx, true, colours.text);
    if (!detail_.isEmpty()) drawLine(detail_, kDetailY, kDetailPx, false, colours.textTertiary);
    setProperty("textOverflow", cut);

    // The disclosure chevron, unless a switch takes its place.
    const double cx = width() - kChevronRight - kChevronSize / 2.0;
    const double cy = height() / 2.0;
    QPainterPath chevron;
    chevron.moveTo(cx - kChevronSize / 4.0, cy - kChevronSize / 2.0);
    chevron.lineTo(cx + kChevronSize / 4.0, cy);
    chevron.lineTo(cx - kChevronSize / 4.0, cy + kChevronSize / 2.0);
    p.setPen(QPen(colours.chevron, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The chevron's points span cx ± 2 across and cy ± 4 down, a right-pointing angle; at width
    // 300 and height 45 that is x 278 to 282 around y 22.5.
    if (!switch_) p.drawPath(chevron);

    // The hairline starts at the text's inset rather than the row's left edge.
    if (separator_) p.fillRect(QRect(kTextX, height() - 1, width() - kTextX, 1), colours.rowSeparator);
    if (FocusRing::isVisible(this)) FocusRing::paint(p, QRectF(rect()));
}

void ConfigRowView::keyPressEvent(QKeyEvent* event) {
    // Keys that clickOnEnter does not take, Space among them, go to the ordinary button handling.
    if (!FocusRing::clickOnEnter(this, event)) QAbstractButton::keyPressEvent(event);
}

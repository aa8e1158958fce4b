/*
 * Paints a fixed-height strip: a name and an optional activity spinner on the left, the clock or a
 * posted message in the middle, and a capped badge pill on the right. The setters store state and
 * call update(), and paintEvent draws everything from those fields. Two timers drive repaints. The
 * spinner's timer runs only while the indicator shows, and the clock ticks every 5 s. showMessage
 * can slide the text up into place by animating messageShift_ from 1 to 0.
 */
#include "widgets/StatusStrip.h"

#include "widgets/Spinner.h"
#include "widgets/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTime>
#include <QTimer>
#include <QVariantAnimation>


namespace {
constexpr int kSpinnerSize = 12;
constexpr int kSpinnerSpokes = 8;
constexpr int kFontPx = Theme::Type::kCaption;
constexpr int kMessageSlideMs = 250;
}  // namespace

StatusStrip::StatusStrip(QWidget* parent)
    : QWidget(parent),
      spinTimer_(Spinner::makeTimer(this, &spinnerStep_, kSpinnerSpokes,
                                    [](QObject* o) { static_cast<QWidget*>(o)->update(); })),
      clockTimer_(new QTimer(this)) {
    setFixedHeight(kHeight);
    // The clock only shows minutes; a check every few seconds keeps it right without a busy timer.
    clockTimer_->setInterval(5000);
    connect(clockTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clockTimer_->start();
}

QSize StatusStrip::sizeHint() const {
    return QSize(Theme::Metrics::kWindowWidth, kHeight);
}

void StatusStrip::setNetworkActivityIndicatorVisible(bool visible) {
    // The early return keeps a repeated call from restarting the spinner timer.
    if (visible == activity_) return;
    activity_ = visible;
    if (visible) spinTimer_->start();
    else spinTimer_->stop();
    update();
}

bool StatusStrip::isNetworkActivityIndicatorVisible() const { return activity_; }

void StatusStrip::setBadge(int count) {
    // A negative count becomes 0, which hides the pill.
    badge_ = std::max(0, count);
    update();
}

int StatusStrip::badge() const { return badge_; }

void StatusStrip::setDarkStyle(bool dark) {
    dark_ = dark;
    update();
}

bool StatusStrip::isDarkStyle() const { return dark_; }

void StatusStrip::showMessage(const QString& message, bool animated) {
    message_ = message;
    // Starts at 0, so a non-animated message draws in place.
    messageShift_ = 0;
    // Animated, the shift runs from 1 to 0 over 250 ms, so the text starts one strip height lower
    // and rises into place.
    if (animated && !message.isEmpty()) {
        auto* anim = new QVariantAnimation(this);
        anim->setStartValue(1.0);
        anim->setEndValue(0.0);
        anim->setDuration(kMessageSlideMs);
        connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            messageShift_ = v.toDouble();
            update();
        });
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    update();
}

// The animated flag is ignored, and the message is always cleared at once.
void StatusStrip::clearMessage(bool) {
    message_.clear();
    messageShift_ = 0;
    update();
}

QString StatusStrip::message() const { return message_; }

QString StatusStrip::clockText() const { return QTime::currentTime().toString(QStringLiteral("HH:mm")); }

void StatusStrip::mouseReleaseEvent(QMouseEvent* event) {
    // Emits only when the release lands inside the strip, so a press dragged off it does not
    // count.
    if (rect().contains(event->position().toPoint())) emit tapped();
}

void StatusStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme::Palette& colours = Theme::palette();
    const QColor background = dark_ ? colours.statusStripDark : colours.statusStrip;
    const QColor ink = dark_ ? colours.textOnStripDark : colours.textOnStrip;
    p.fillRect(rect(), background);
    QFont f = font();
    f.setPixelSize(kFontPx);
    f.setBold(true);
    p.setFont(f);

    // Left: the carrier-like name, then the network activity spinner.
    p.setPen(ink);
    const QString name = QStringLiteral("OrvixParcelo");
    const int nameWidth = QFontMetrics(f).horizontalAdvance(name);
    p.drawText(QRect(6, 0, nameWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    if (activity_) {
        // The layout is a 6 px margin, the name, a 6 px gap, then half the spinner. With a 90 px
        // name the centre sits at x 108.
        const QPointF c(6 + nameWidth + 6 + kSpinnerSize / 2.0, height() / 2.0);
        Spinner::Style style;
        style.spokes = kSpinnerSpokes;
        style.inner = 2.5;
        style.outer = kSpinnerSize / 2.0;
        style.width = 1.6;
        style.colour = ink;
        Spinner::paint(p, c, style, spinnerStep_);
    }

    // Middle: the clock, or a posted message in its place.
    p.setPen(ink);
    if (!message_.isEmpty()) {
        // A shift of 1 draws the text a full height lower, outside the strip. At 0.5 it is half
        // way down.
        const int shift = int(messageShift_ * height());
        p.drawText(rect().translated(0, shift), Qt::AlignCenter, message_);
    } else {
        p.drawText(rect(), Qt::AlignCenter, clockText());
    }

    // Right: the badge as a red pill.
    if (badge_ > 0) {
        // Counts above 99 show as 99+, which keeps the pill short.
        const QString text = badge_ > 99 ? QStringLiteral("99+") : QString::number(badge_);
        QFont bf = f;
        bf.setPixelSize(Theme::Type::kCaption2);
        p.setFont(bf);
        // The width is the text plus 10, and at least 16, so a single digit still gets a round
        // pill. The pill sits 6 px from the right edge with a 2 px inset above and below, and its
        // half-height radius gives fully round ends.
        const int w = std::max(16, QFontMetrics(bf).horizontalAdvance(text) + 10);
        const QRectF pill(width() - 6 - w, 2, w, height() - 4);
        p.setPen(Qt::NoPen);
        p.setBrush(colours.badge);
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p.setPen(colours.textOnDark);
        p.drawText(pill, Qt::AlignCenter, text);
    }
}

/*
 * Makes a progress overlay that becomes a child of the given view and matches the view's rect,
 * again on every resize through an event filter. It paints a rounded box holding a spinner, a
 * pixmap or nothing, with a wrapped label under it. showHUDAddedTo creates, starts and may fade it
 * in; HUDForView and hideHUDForView pick the last overlay in the view's child list that is not
 * already hiding. hide sets hiding_ once, stops the spinner and any running fade, and then either
 * hides and deletes at once or fades from the current opacity to 0 before deleting. layout() is
 * recomputed on each paint, so the setters only need update().
 */
#include "widgets/ProgressOverlay.h"

#include "platform/MainThread.h"
#include "widgets/Spinner.h"
#include "widgets/Theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>


namespace {
constexpr int kBoxMinSide = 100;
constexpr int kBoxPadding = 16;
constexpr int kBoxRadius = 10;
constexpr int kSpinnerSide = 37;
constexpr int kSpokes = 12;
constexpr int kLabelFontPx = Theme::Type::kBody;
constexpr int kLabelGap = 10;
constexpr int kMaxTextWidth = 240;
}  // namespace

// The view is the parent, so the overlay's coordinates match view->rect(). Having no system
// background leaves the area outside the box unfilled.
ProgressOverlay::ProgressOverlay(QWidget* view)
    : QWidget(view),
      spinTimer_(Spinner::makeTimer(this, &spinnerStep_, kSpokes, [](QObject* o) { static_cast<QWidget*>(o)->update(); })) {
    setAttribute(Qt::WA_NoSystemBackground);
    view->installEventFilter(this);
    setGeometry(view->rect());
}

ProgressOverlay* ProgressOverlay::showHUDAddedTo(QWidget* view, bool animated) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(view != nullptr, "view != nil");
    auto* hud = new ProgressOverlay(view);
    // The constructor builds the timer without starting it. Starting it here makes the default
    // Indeterminate mode spin without any setMode call.
    hud->spinTimer_->start();
    hud->show();
    hud->raise();
    // With animation the first paint is at opacity 0. fade_ is a QPointer, which clears itself
    // once DeleteWhenStopped deletes the animation, so hide can stop a fade-in midway.
    if (animated) {
        hud->opacity_ = 0;
        auto* fade = new QVariantAnimation(hud);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setDuration(kFadeMs);
        connect(fade, &QVariantAnimation::valueChanged, hud, [hud](const QVariant& v) {
            hud->opacity_ = v.toDouble();
            hud->update();
        });
        hud->fade_ = fade;
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    return hud;
}

ProgressOverlay* ProgressOverlay::HUDForView(QWidget* view) {
    if (!view) return nullptr;
    // Reverse order makes the last overlay in the list win. Overlays that are fading out are
    // skipped, so if a view has two overlays, two calls to hideHUDForView hide both.
    const auto huds = view->findChildren<ProgressOverlay*>(Qt::FindDirectChildrenOnly);
    for (auto it = huds.rbegin(); it != huds.rend(); ++it)
        if (!(*it)->hiding_) return *it;
    return nullptr;
}

bool ProgressOverlay::hideHUDForView(QWidget* view, bool animated) {
    ProgressOverlay* hud = HUDForView(view);
    if (!hud) return false;
    hud->hide(animated);
    return true;
}

void ProgressOverlay::setMode(Mode mode) {
    mode_ = mode;
    // The spinner timer runs only in Indeterminate mode and only before hide has started, so a
    // mode change during a fade-out does not restart it.
    if (mode_ == Indeterminate && !hiding_) spinTimer_->start();
    else spinTimer_->stop();
    update();
}

ProgressOverlay::Mode ProgressOverlay::mode() const { return mode_; }

void ProgressOverlay::setCustomView(const QPixmap& pixmap) {
    custom_ = pixmap;
    update();
}

QPixmap ProgressOverlay::customView() const { return custom_; }

void ProgressOverlay::setLabelText(const QString& text) {
    text_ = text;
    update();
}

QString ProgressOverlay::labelText() const { return text_; }
bool ProgressOverlay::isHiding() const { return hiding_; }

void ProgressOverlay::hide(bool animated) {
    // Once hiding_ is set, any later call does nothing, including one from a delayed hide.
    if (hiding_) return;
    hiding_ = true;
    spinTimer_->stop();
    if (fade_) fade_->stop();
    if (!animated) {
        QWidget::hide();
        deleteLater();
        return;
    }
    auto* fade = new QVariantAnimation(this);
    // The fade-out starts at the current opacity. Hiding at 0.4 during a fade-in fades from 0.4 to
    // 0 over the full 300 ms.
    fade->setStartValue(opacity_);
    fade->setEndValue(0.0);
    fade->setDuration(kFadeMs);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        opacity_ = v.toDouble();
        update();
    });
    connect(fade, &QVariantAnimation::finished, this, [this] {
        QWidget::hide();
        deleteLater();
    });
    fade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ProgressOverlay::hide(bool animated, double afterDelaySeconds) {
    // Seconds become milliseconds and negatives are clamped: 1.5 gives 1500 ms and -2 gives 0.
    // Because the timer's context is this, it does not fire once the overlay is deleted.
    QTimer::singleShot(std::max(0, int(afterDelaySeconds * 1000)), this, [this, animated] { hide(animated); });
}

bool ProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
    // Only a resize of the parent re-fits the overlay. The base result is returned, so the view's
    // events still reach it.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ProgressOverlay::mousePressEvent(QMouseEvent* event) {
    // The view under the overlay takes no taps while it shows.
    event->accept();
}

// The label wraps at 240 px, and the gap counts only when both an indicator and a text exist.
// Example: a spinner with a 30 px label gives content 37+30+10=77 and a height of 109; the width
// is max(37, text width)+32, at least 100, then widened to 109.
ProgressOverlay::Layout ProgressOverlay::layout() const {
    Layout l;
    l.font = font();
    l.font.setPixelSize(kLabelFontPx);
    l.font.setBold(true);
    if (!text_.isEmpty())
        l.text = QFontMetrics(l.font).boundingRect(QRect(0, 0, kMaxTextWidth, 1000), Qt::AlignCenter | Qt::TextWordWrap,
                                                   text_);
    if (mode_ == Indeterminate) l.indicator = QSize(kSpinnerSide, kSpinnerSide);
    else if (mode_ == CustomView && !custom_.isNull()) l.indicator = custom_.deviceIndependentSize().toSize();
    l.contentHeight = l.indicator.height() + l.text.height() + (l.indicator.isEmpty() || l.text.isEmpty() ? 0 : kLabelGap);
    int w = std::max(l.indicator.width(), l.text.width()) + 2 * kBoxPadding;
    int h = l.contentHeight + 2 * kBoxPadding;
    w = std::max(w, kBoxMinSide);
    // TextOnly has no minimum height, so a one-line label gets a low box that is at least 100
    // wide.
    h = std::max(h, mode_ == TextOnly ? 0 : kBoxMinSide);
    w = std::max(w, h);  // square unless the text is wider
    l.box = QRect((width() - w) / 2, (height() - h) / 2, w, h);
    return l;
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const Layout l = layout();
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::palette().hud);
    p.drawRoundedRect(QRectF(l.box), kBoxRadius, kBoxRadius);

    // The content block is centred in the box. y then moves past the indicator and the gap to the
    // top of the label.
    int y = l.box.center().y() - l.contentHeight / 2;
    if (mode_ == Indeterminate) {
        Spinner::Style style;
        style.spokes = kSpokes;
        style.inner = 9;
        style.outer = kSpinnerSide / 2.0 - 2;
        style.width = 3.2;
        Spinner::paint(p, QPointF(l.box.center().x() + 0.5, y + kSpinnerSide / 2.0), style, spinnerStep_);
    } else if (mode_ == CustomView && !custom_.isNull()) {
        p.drawPixmap(QPoint(l.box.center().x() - l.indicator.width() / 2, y), custom_);
    }
    y += l.indicator.height() + (l.indicator.isEmpty() ? 0 : kLabelGap);
    if (!text_.isEmpty()) {
        p.setPen(Theme::palette().textOnDark);
        p.setFont(l.font);
        p.drawText(QRect(l.box.center().x() - kMaxTextWidth / 2, y, kMaxTextWidth, l.text.height()),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text_);
    }
}

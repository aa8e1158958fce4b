#include "widgets/ProgressOverlay.h"

#include "platform/MainThread.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace {
constexpr int kBoxMinSide = 100;
constexpr int kBoxPadding = 16;
constexpr int kBoxRadius = 10;
constexpr int kSpinnerSide = 37;
constexpr int kSpokes = 12;
constexpr int kTickMs = 80;
constexpr int kLabelFontPx = 15;
constexpr int kLabelGap = 10;
constexpr int kMaxTextWidth = 240;
}  // namespace

ProgressOverlay::ProgressOverlay(QWidget* view) : QWidget(view), spinTimer_(new QTimer(this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    spinTimer_->setInterval(kTickMs);
    connect(spinTimer_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % kSpokes;
        update();
    });
    view->installEventFilter(this);
    setGeometry(view->rect());
}

ProgressOverlay* ProgressOverlay::showHUDAddedTo(QWidget* view, bool animated) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(view != nullptr, "view != nil");
    auto* hud = new ProgressOverlay(view);
    hud->spinTimer_->start();
    hud->show();
    hud->raise();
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
    QTimer::singleShot(std::max(0, int(afterDelaySeconds * 1000)), this, [this, animated] { hide(animated); });
}

bool ProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

QRect ProgressOverlay::boxRect() const {
    QFont f = font();
    f.setPixelSize(kLabelFontPx);
    f.setBold(true);
    const QFontMetrics fm(f);
    const QRect textRect = text_.isEmpty() ? QRect()
                                           : fm.boundingRect(QRect(0, 0, kMaxTextWidth, 1000),
                                                             Qt::AlignCenter | Qt::TextWordWrap, text_);
    QSize indicator;
    if (mode_ == Indeterminate) indicator = QSize(kSpinnerSide, kSpinnerSide);
    else if (mode_ == CustomView && !custom_.isNull()) indicator = custom_.deviceIndependentSize().toSize();
    int w = std::max(indicator.width(), textRect.width()) + 2 * kBoxPadding;
    int h = indicator.height() + textRect.height() + 2 * kBoxPadding +
            (indicator.isEmpty() || textRect.isEmpty() ? 0 : kLabelGap);
    w = std::max(w, kBoxMinSide);
    h = std::max(h, mode_ == TextOnly ? 0 : kBoxMinSide);
    w = std::max(w, h);  // square unless the text is wider
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QRect box = boxRect();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 204));
    p.drawRoundedRect(QRectF(box), kBoxRadius, kBoxRadius);

    QFont f = font();
    f.setPixelSize(kLabelFontPx);
    f.setBold(true);
    const QFontMetrics fm(f);
    const QRect textRect = text_.isEmpty() ? QRect()
                                           : fm.boundingRect(QRect(0, 0, kMaxTextWidth, 1000),
                                                             Qt::AlignCenter | Qt::TextWordWrap, text_);
    QSize indicator;
    if (mode_ == Indeterminate) indicator = QSize(kSpinnerSide, kSpinnerSide);
    else if (mode_ == CustomView && !custom_.isNull()) indicator = custom_.deviceIndependentSize().toSize();
    const int contentH = indicator.height() + textRect.height() +
                         (indicator.isEmpty() || textRect.isEmpty() ? 0 : kLabelGap);
    int y = box.center().y() - contentH / 2;
    if (mode_ == Indeterminate) {
        const QPointF c(box.center().x() + 0.5, y + kSpinnerSide / 2.0);
        for (int i = 0; i < kSpokes; ++i) {
            const double angle = 2 * M_PI * i / kSpokes;
            const int age = (spinnerStep_ - i + kSpokes) % kSpokes;
            QColor spoke = Qt::white;
            spoke.setAlphaF(1.0 - 0.85 * age / kSpokes);
            p.setPen(QPen(spoke, 3.2, Qt::SolidLine, Qt::RoundCap));
            const QPointF dir(std::sin(angle), -std::cos(angle));
            p.drawLine(c + dir * 9, c + dir * (kSpinnerSide / 2.0 - 2));
        }
    } else if (mode_ == CustomView && !custom_.isNull()) {
        p.drawPixmap(QPoint(box.center().x() - indicator.width() / 2, y), custom_);
    }
    y += indicator.height() + (indicator.isEmpty() ? 0 : kLabelGap);
    if (!text_.isEmpty()) {
        p.setPen(Qt::white);
        p.setFont(f);
        p.drawText(QRect(box.center().x() - kMaxTextWidth / 2, y, kMaxTextWidth, textRect.height()),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text_);
    }
}

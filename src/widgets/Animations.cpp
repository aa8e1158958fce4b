/*
 * Provides popup, slide and fade animations, each parented to the widget it animates. popup tags a
 * QVariantAnimation with a fixed name and shows a PopupProxy sibling that paints a grab of the
 * widget at the animated scale over it. The proxy goes when the animation is destroyed.
 * cancelPopup and isPopupRunning find the animation by that name. The fades work through a
 * QGraphicsOpacityEffect that is removed when the fade ends. slide animates the widget's pos
 * property.
 */
#include "widgets/Animations.h"

#include "widgets/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace {
// The object name marks popup animations, so they can be found among the widget's direct children.
const char* const kPopupName = "popup";

// Stands in for a widget while it bounces: draws a picture of it at the current scale, over it.
class PopupProxy : public QWidget {
public:
    PopupProxy(QWidget* target, const QPixmap& picture)
        : QWidget(target->parentWidget()), picture_(picture), targetRect_(target->geometry()) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        background_ = target->parentWidget() ? target->parentWidget()->palette().color(QPalette::Window)
                                             : Theme::palette().windowFrame;
        // Room for the overshoot to 1.2.
        const int dx = targetRect_.width() / 10 + 1;
        const int dy = targetRect_.height() / 10 + 1;
        setGeometry(targetRect_.adjusted(-dx, -dy, dx, dy));
    }
    void setScale(double s) {
        scale_ = s;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // What was under the widget shows around the shrunk picture, as the window behind would.
        p.fillRect(targetRect_.translated(-pos()), background_);
        const QSizeF size = QSizeF(targetRect_.size()) * scale_;
        const QPointF centre = QRectF(targetRect_.translated(-pos())).center();
        p.drawPixmap(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), picture_,
                     QRectF(picture_.rect()));
    }

private:
    QPixmap picture_;
    QRect targetRect_;
    QColor background_;
    // This matches the first key value, so a paint before the first valueChanged already draws the
    // start size.
    double scale_ = 0.5;
};

void startPopup(QPointer<QWidget> widget, std::function<void()> done, QVariantAnimation* anim) {
    // Without a widget or a parent there is nowhere to place the proxy. The animation is dropped
    // and done runs at once.
    if (!widget || !widget->parentWidget()) {
        anim->deleteLater();
        if (done) done();
        return;
    }
    auto* proxy = new PopupProxy(widget, widget->grab());
    proxy->show();
    proxy->raise();
    // The proxy follows the animation out in every case: on finish (deleteLater), on cancelPopup
    // (delete), and on widget destruction (the animation is the widget's child).
    QObject::connect(anim, &QObject::destroyed, proxy, &QObject::deleteLater);
    QObject::connect(anim, &QVariantAnimation::valueChanged, proxy,
                     [proxy](const QVariant& v) { proxy->setScale(v.toDouble()); });
    QObject::connect(anim, &QVariantAnimation::finished, anim, [anim, done = std::move(done)] {
        anim->deleteLater();
        if (done) done();
    });
    anim->start();
}

QGraphicsOpacityEffect* opacityEffect(QWidget* widget) {
    // An opacity effect already on the widget is reused instead of replaced.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    return effect;
}

QAbstractAnimation* fade(QWidget* widget, double from, double to, int ms, std::function<void()> done, bool hideAtEnd) {
    auto* effect = opacityEffect(widget);
    effect->setOpacity(from);
    auto* anim = new QPropertyAnimation(effect, "opacity", widget);
    anim->setStartValue(from);
    anim->setEndValue(to);
    anim->setDuration(ms);
    QPointer<QWidget> guard(widget);
    // The connection's context is the widget, so with the widget destroyed neither the cleanup nor
    // done runs.
    QObject::connect(anim, &QAbstractAnimation::finished, widget, [guard, hideAtEnd, done = std::move(done)] {
        if (guard) {
            // The effect renders through an offscreen pixmap; it goes once the fade is over.
            guard->setGraphicsEffect(nullptr);
            if (hideAtEnd) guard->hide();
        }
        if (done) done();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    return anim;
}
}  // namespace

namespace Animations {

QAbstractAnimation* popup(QWidget* widget, std::function<void()> done) {
    // A popup already running is cancelled first, so calling again restarts the bounce.
    cancelPopup(widget);
    auto* anim = new QVariantAnimation(widget);
    anim->setObjectName(QLatin1String(kPopupName));
    anim->setDuration(kDefaultMs);
    anim->setKeyValueAt(0.0, 0.5);
    anim->setKeyValueAt(0.5, 1.2);
    anim->setKeyValueAt(1.0, 1.0);
    QPointer<QWidget> guard(widget);
    if (widget->isVisible()) {
        startPopup(guard, std::move(done), anim);
    } else {
        // Not on screen yet (a screen that bounces in as it is created): start on the next turn, after
        // the caller has placed and shown it.
        QTimer::singleShot(0, anim, [guard, anim, done = std::move(done)]() mutable {
            startPopup(guard, std::move(done), anim);
        });
    }
    return anim;
}

bool isPopupRunning(QWidget* widget) {
    // This is true from creation, including the wait for the deferred start, until the animation
    // is deleted.
    return widget && widget->findChild<QVariantAnimation*>(QLatin1String(kPopupName), Qt::FindDirectChildrenOnly);
}

void cancelPopup(QWidget* widget) {
    if (!widget) return;
    // Deleting the animation also removes its proxy, leaving the real widget as is; done is not
    // called.
    while (auto* anim = widget->findChild<QVariantAnimation*>(QLatin1String(kPopupName), Qt::FindDirectChildrenOnly))
        delete anim;
}

QAbstractAnimation* slide(QWidget* widget, QPoint to, int ms, std::function<void()> done) {
    // With no start value set, the animation starts from the widget's position at the moment it
    // begins.
    auto* anim = new QPropertyAnimation(widget, "pos", widget);
    anim->setEndValue(to);
    anim->setDuration(ms);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(anim, &QAbstractAnimation::finished, widget, [done = std::move(done)] {
        if (done) done();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    return anim;
}

QAbstractAnimation* fadeIn(QWidget* widget, int ms, std::function<void()> done) {
    // The widget is shown before the opacity effect is set to 0.
    widget->show();
    return fade(widget, 0.0, 1.0, ms, std::move(done), false);
}

QAbstractAnimation* fadeOut(QWidget* widget, int ms, std::function<void()> done) {
    // The last argument hides the widget once its opacity reaches 0 and the effect is removed.
    return fade(widget, 1.0, 0.0, ms, std::move(done), true);
}

}  // namespace Animations

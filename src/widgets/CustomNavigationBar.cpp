#include "widgets/CustomNavigationBar.h"

#include "widgets/FocusRing.h"
#include "widgets/ImageButton.h"
#include "widgets/ImageNamed.h"
#include "widgets/Theme.h"

#include <QCoreApplication>
#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPixmapCache>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <cmath>

namespace {
constexpr int kSideMargin = 6;
constexpr int kTitleFontPx = Theme::Type::kTitle3;
constexpr int kTextButtonHeight = 30;
constexpr int kTextButtonFontPx = Theme::Type::kSubhead;

QString backgroundImageForTag(int tag) {
    return tag == 1 ? QStringLiteral("top_imagebrowser.png") : QStringLiteral("top_default.png");
}

// The soft shadow under the bar: grey 0.55 at half opacity, 3 points down, 3 points soft. The bar is
// a full-width rectangle, so its shadow is a band below it fading out; drawn from one cached strip
// instead of blurring the bar again on every repaint of the list beneath it (a general drop shadow
// redid its blur for each scroll step).
class BarShadowEffect : public QGraphicsEffect {
public:
    static constexpr int kOffset = 3;
    static constexpr int kSoftness = 3;
    using QGraphicsEffect::QGraphicsEffect;

    QRectF boundingRectFor(const QRectF& rect) const override {
        return rect.adjusted(0, 0, 0, kOffset + kSoftness);
    }

protected:
    void draw(QPainter* painter) override {
        const QRectF bar = sourceBoundingRect(Qt::LogicalCoordinates);
        const int band = kOffset + kSoftness;
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QString key = QStringLiteral("BarShadow|%1|%2").arg(band).arg(dpr);
        QPixmap strip;
        if (!QPixmapCache::find(key, &strip)) {
            strip = QPixmap(QSize(1, int(std::ceil(band * dpr))));
            strip.setDevicePixelRatio(dpr);
            strip.fill(Qt::transparent);
            QPainter p(&strip);
            QLinearGradient fade(0, 0, 0, band);
            const QColor grey = Theme::palette().barShadow;
            QColor clear = grey;
            clear.setAlphaF(0);
            fade.setColorAt(0, grey);
            fade.setColorAt(double(kOffset - 1) / band, grey);
            fade.setColorAt(1, clear);
            p.fillRect(QRectF(0, 0, 1, band), fade);
            p.end();
            QPixmapCache::insert(key, strip);
        }
        // The band first: drawing the bar hands the painter to the bar's own painting.
        painter->drawPixmap(QRectF(bar.left(), bar.bottom(), bar.width(), band), strip, QRectF(QPointF(0, 0), strip.size()));
        drawSource(painter);
    }
};

// The bar's text button: white text on a faint rounded plate; "返回" also gets a chevron pointing back.
class BarTextButton : public QAbstractButton {
public:
    explicit BarTextButton(const QString& text) {
        setText(text);
        if (isBack())
            setAccessibleDescription(QCoreApplication::translate("CustomNavigationBar", "返回上一屏"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        QFont f = font();
        f.setPixelSize(kTextButtonFontPx);
        f.setBold(true);
        setFont(f);
        resize(sizeHint());
    }
    bool isBack() const { return text() == CustomNavigationBar::backText(); }
    QSize sizeHint() const override {
        const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
        return QSize(textWidth + (isBack() ? 30 : 20), kTextButtonHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const Theme::Palette& colours = Theme::palette();
        p.setPen(QPen(colours.barButtonBorder, 1));
        p.setBrush(isDown() ? colours.barButtonPressed : colours.barButtonFill);
        p.drawRoundedRect(r, 6, 6);
        int textLeft = 10;
        if (isBack()) {
            QPen chevron(colours.textOnDark, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(chevron);
            const double cy = height() / 2.0;
            p.drawPolyline(QPolygonF({QPointF(15, cy - 6), QPointF(9, cy), QPointF(15, cy + 6)}));
            textLeft = 20;
        }
        p.setPen(colours.textOnDark);
        p.setFont(font());
        p.drawText(QRect(textLeft, 0, width() - textLeft - 10, height()), Qt::AlignCenter, text());
        if (FocusRing::isVisible(this)) FocusRing::paint(p, QRectF(rect()), 6);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!FocusRing::clickOnEnter(this, event)) QAbstractButton::keyPressEvent(event);
    }
};
}  // namespace

CustomNavigationBar::CustomNavigationBar(QWidget* parent) : QWidget(parent), titleLabel_(new QLabel(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    resize(Theme::Metrics::kWindowWidth, kHeight);
    QFont f = titleLabel_->font();
    f.setPixelSize(kTitleFontPx);
    f.setBold(true);
    titleLabel_->setFont(f);
    titleLabel_->setAlignment(Qt::AlignCenter);
    Theme::styleSheet(titleLabel_, [] {
        return QStringLiteral("color: %1; background: transparent;")
            .arg(Theme::css(Theme::palette().textOnDark));
    });
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CustomNavigationBar::setBackgroundTag(int tag) {
    tag_ = tag;
    update();
}

int CustomNavigationBar::backgroundTag() const { return tag_; }

void CustomNavigationBar::setShadow(bool shadow) {
    if (shadow == shadow_) return;
    shadow_ = shadow;
    setGraphicsEffect(shadow ? new BarShadowEffect(this) : nullptr);
}

bool CustomNavigationBar::hasShadow() const { return shadow_; }

void CustomNavigationBar::setTitle(const QString& title) {
    titleLabel_->setText(title);
    layoutButtons();
}

QString CustomNavigationBar::title() const { return titleLabel_->text(); }

void CustomNavigationBar::placeButton(QPointer<QAbstractButton>& slot, QAbstractButton* button) {
    if (slot == button) {
        if (button) button->show();
        layoutButtons();
        return;
    }
    if (slot && slot->parent() == this) slot->hide();
    slot = button;
    if (button) {
        button->setParent(this);
        // Tab reaches every button on the bar; a click still leaves the focus where it was.
        if (button->focusPolicy() == Qt::NoFocus) button->setFocusPolicy(Qt::TabFocus);
        button->show();
        button->raise();
    }
    orderButtons();
    layoutButtons();
}

void CustomNavigationBar::setLeftButton(QAbstractButton* button) { placeButton(left_, button); }
void CustomNavigationBar::setRightButton(QAbstractButton* button) { placeButton(right_, button); }
QAbstractButton* CustomNavigationBar::leftButton() const { return left_; }
QAbstractButton* CustomNavigationBar::rightButton() const { return right_; }

void CustomNavigationBar::setTranslucentBlack(bool on) {
    translucentBlack_ = on;
    update();
}

bool CustomNavigationBar::isTranslucentBlack() const { return translucentBlack_; }

void CustomNavigationBar::layoutButtons() {
    int leftEdge = kSideMargin;
    int rightEdge = width() - kSideMargin;
    if (left_) {
        const QSize s = left_->size().isEmpty() ? left_->sizeHint() : left_->size();
        left_->setGeometry(kSideMargin, (kHeight - s.height()) / 2, s.width(), s.height());
        leftEdge = left_->geometry().right() + 4;
    }
    if (right_) {
        const QSize s = right_->size().isEmpty() ? right_->sizeHint() : right_->size();
        right_->setGeometry(width() - kSideMargin - s.width(), (kHeight - s.height()) / 2, s.width(), s.height());
        rightEdge = right_->geometry().left() - 4;
    }
    // The title stays centred on the bar, as wide as the wider button allows.
    const int half = std::max(0, std::min(width() / 2 - leftEdge, rightEdge - width() / 2));
    titleLabel_->setGeometry(width() / 2 - half, 0, 2 * half, kHeight);
    const QString full = titleLabel_->text();
    titleLabel_->setToolTip(full);
}

void CustomNavigationBar::resizeEvent(QResizeEvent*) { layoutButtons(); }

void CustomNavigationBar::showEvent(QShowEvent*) {
    orderButtons();
}

void CustomNavigationBar::orderButtons() {
    // Tab reads the bar as it is read: the left button, then the right one, then what is below.
    // Qt orders only widgets of one window, so a bar not yet in the window does it when shown.
    if (left_ && right_ && left_->window() == right_->window()) QWidget::setTabOrder(left_, right_);
}

void CustomNavigationBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (translucentBlack_) {
        p.fillRect(rect(), Theme::palette().barTranslucent);
        return;
    }
    const QString image = backgroundImageForTag(tag_);
    if (ImageNamed::exists(image)) {
        p.drawPixmap(rect(), ImageNamed::stretchable(image, size(), 0, 0));
    } else {
        // Until the art is in, a plain gradient in the bar's colours keeps the title legible.
        QLinearGradient g(0, 0, 0, height());
        const Theme::Palette& colours = Theme::palette();
        g.setColorAt(0, tag_ == 1 ? colours.darkBarTop : colours.barTop);
        g.setColorAt(1, tag_ == 1 ? colours.darkBarBottom : colours.barBottom);
        p.fillRect(rect(), g);
    }
}

QAbstractButton* CustomNavigationBar::imageButton(const QString& image, const QString& pressedImage, QSize pointSize) {
    return new ImageButton(image, pressedImage, pointSize);
}

QAbstractButton* CustomNavigationBar::textButton(const QString& text) { return new BarTextButton(text); }

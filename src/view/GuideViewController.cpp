/*
 * Shows a three-page horizontal guide in a scroll area, with a dot indicator and a close button
 * laid over it. Filtered mouse events on the viewport drag the strip, snap it to a page on
 * release, or slide the whole view up after a long upward drag. Every scroll change updates
 * currentPage_ and the indicator. The close button, or the end of the slide-out, calls endGuide,
 * which tells the delegate once. Whether the guide is due is kept as the last version stored under
 * a user-defaults key.
 */
#include "view/GuideViewController.h"

#include "lib/core/Check.h"
#include "platform/AppInfo.h"
#include "platform/UserDefaults.h"
#include "widgets/Animations.h"
#include "widgets/ImageNamed.h"
#include "widgets/Theme.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace {
const QString kIntroduceVersion = QStringLiteral("INTRODUCE_VERSION");
}

GuideViewController::GuideViewController(int superViewControllerType, QWidget* parent)
    : ViewController(parent), superViewControllerType_(superViewControllerType) {
    setObjectName(QStringLiteral("GuideViewController"));
}

bool GuideViewController::firstTimeStartForCurrentVersion() {
    // Compares the stored version with the current short version;
    // saveFirstTimeForCurrentVersionLog stores the latter, so the guide is due again only after
    // the version changes.
    return UserDefaults::value(kIntroduceVersion).toString() != AppInfo::shortVersion();
}

void GuideViewController::saveFirstTimeForCurrentVersionLog() { UserDefaults::setValue(kIntroduceVersion, AppInfo::shortVersion()); }

// The delegate must also be a QObject. Its QObject side is kept in a QPointer so that endGuide can
// tell whether the delegate still exists before calling it. A null delegate passes the check and
// clears both fields.
void GuideViewController::setGuideDelegate(GuideViewDelegate* delegate) {
    delegateObject_ = dynamic_cast<QObject*>(delegate);
    PARCELO_CHECK(!delegate || delegateObject_, "dynamic_cast<QObject*>(guideDelegate) != nullptr");
    delegate_ = delegate;
}

// Rounds the offset to the nearest page, so a page counts once more than half of it has scrolled
// in. With width 400, offset 199 gives floor(-1/400)+1 = 0, offset 200 gives 1, and offset 600
// gives 2. A width of zero or less gives page 0.
int GuideViewController::pageForOffset(double offsetX, double width) {
    if (width <= 0) return 0;
    return int(std::floor((offsetX - width / 2) / width)) + 1;
}

void GuideViewController::viewDidLoad() {
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The arrows page the guide (the guide's own keys), instead of nudging the strip a few points.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The page labels are direct children of pages_ with no layout; resizeEvent finds them and
    // places them side by side.
    pages_ = new QWidget;
    scroll_->setWidget(pages_);
    for (int i = 0; i < kPageCount; ++i) {
        auto* page = new QLabel(pages_);
        page->setObjectName(QStringLiteral("guidePage%1").arg(i + 1));
        page->setScaledContents(false);
        page->setAlignment(Qt::AlignCenter);
    }
    scroll_->viewport()->installEventFilter(this);
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, &GuideViewController::scrolled);

    closeButton_ = new QPushButton(QStringLiteral("✕"), this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setToolTip(tr("关闭引导"));
    closeButton_->setCursor(Qt::PointingHandCursor);
    const Theme::Palette& colours = Theme::palette();
    closeButton_->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;background:%2;border:none;border-radius:%3px;font-size:%4px}"
                       "QPushButton:pressed{background:%5}")
            .arg(Theme::css(colours.textOnDark), Theme::css(colours.guideButton))
            .arg(kCloseSize / 2)
            .arg(Theme::Type::kTitle2)
            .arg(Theme::css(colours.guideButtonPressed)));
    // Tab reaches the cross; Enter presses it as Space does.
    closeButton_->setAutoDefault(true);
    closeButton_->installEventFilter(this);
    connect(closeButton_, &QPushButton::clicked, this, &GuideViewController::actionTouchCloseButton);
    indicator_ = new QLabel(this);
    indicator_->setObjectName(QStringLiteral("pageIndicator"));
    indicator_->setAlignment(Qt::AlignCenter);
    indicator_->setTextFormat(Qt::RichText);
    indicator_->setStyleSheet(
        QStringLiteral("QLabel{background:%1;border-radius:%2px;font-size:%3px;padding:2px 8px}")
            .arg(Theme::css(colours.guideIndicator))
            .arg(kIndicatorHeight / 2)
            .arg(Theme::Type::kCaption2));
    updateIndicator();
    // Type 1 calls cancelPopup once at load, while type 0 runs popup each time the view appears.
    if (superViewControllerType_ == 1)
        Animations::cancelPopup(this);
    // Called with no event so the new children are placed at once; resizeEvent skips the base call
    // when the event is null.
    resizeEvent(nullptr);
}

void GuideViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (superViewControllerType_ == 0) Animations::popup(this);
}

void GuideViewController::resizeEvent(QResizeEvent* event) {
    if (event) ViewController::resizeEvent(event);
    if (!scroll_) return;
    scroll_->setGeometry(rect());
    const int w = width(), h = height();
    // Three pages side by side, each the size of the view.
    pages_->resize(w * kPageCount, h);
    const auto pages = pages_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < pages.size(); ++i) {
        pages[i]->setGeometry(i * w, 0, w, h);
        // Each page's picture is fetched at the view's current size on every resize, so the images
        // follow the window.
        QPixmap image = ImageNamed::pixmap(QStringLiteral("start0%1.png").arg(i + 1), QSize(w, h));
        pages[i]->setPixmap(image);
    }
    closeButton_->setGeometry(w - kCloseSize - kCloseRight, h - kCloseSize - kCloseBottom, kCloseSize,
                              kCloseSize);
    closeButton_->raise();
    indicator_->setGeometry((w - kIndicatorWidth) / 2, h - kIndicatorBottom - kIndicatorHeight / 2,
                            kIndicatorWidth, kIndicatorHeight);
    indicator_->raise();
    // Re-aligns the strip on the current page after the widths change; without this, a resize
    // would leave the offset between two pages.
    scroll_->horizontalScrollBar()->setValue(currentPage_ * w);
}

void GuideViewController::scrolled() {
    const int page = pageForOffset(scroll_->horizontalScrollBar()->value(), width());
    // For an offset past the middle of the last page, pageForOffset would give kPageCount or more;
    // such a page is not taken.
    if (page != currentPage_ && page < kPageCount) {
        currentPage_ = page;
        updateIndicator();
    }
}

void GuideViewController::scrollToPage(int page) {
    if (!scroll_) return;
    // The page is clamped to 0..kPageCount-1, so Left on the first page or Right on the last stays
    // put. The scroll bar's valueChanged then updates the indicator.
    scroll_->horizontalScrollBar()->setValue(qBound(0, page, kPageCount - 1) * width());
}

void GuideViewController::paintEvent(QPaintEvent* event) { ViewController::paintEvent(event); }

void GuideViewController::updateIndicator() {
    if (!indicator_) return;
    QString dots;
    for (int i = 0; i < kPageCount; ++i)
        dots += QStringLiteral("<span style='color:%1'>●</span> ")
                    .arg(Theme::css(i == currentPage_ ? Theme::palette().textOnDark
                                                      : Theme::palette().guideDotOff));
    indicator_->setText(dots.trimmed());
}

bool GuideViewController::eventFilter(QObject* watched, QEvent* event) {
    // A press records the start point and the scroll offset; moves with the left button held then
    // scroll against the drag, so the content follows the pointer.
    if (watched == scroll_->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            pressPos_ = mouse->position().toPoint();
            pressScroll_ = scroll_->horizontalScrollBar()->value();
        } else if (event->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            scroll_->horizontalScrollBar()->setValue(pressScroll_ - (mouse->position().toPoint().x() - pressPos_.x()));
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint delta = mouse->position().toPoint() - pressPos_;
            // An upward drag longer than kSwipeDistance that is more vertical than horizontal
            // slides the guide out, and the release is consumed. For example, a drag of (30, -100)
            // swipes, while (120, -100) pages.
            if (-delta.y() > kSwipeDistance && std::abs(delta.y()) > std::abs(delta.x())) {
                onSwipeOut();
                return true;
            }
            // Paging: settle on the page the indicator shows.
            auto* animation = new QPropertyAnimation(scroll_->horizontalScrollBar(), "value", this);
            animation->setDuration(200);
            // Animates from the current offset to the start of the page that pageForOffset picks,
            // over 200 ms; the animation deletes itself when it stops.
            animation->setEndValue(pageForOffset(scroll_->horizontalScrollBar()->value(), width()) * width());
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    // A focused button would take Left and Right to move the focus; in the guide they turn pages.
    if (watched == closeButton_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            // Forwarded to keyPressEvent so that focus on the button does not stop paging; other
            // keys, Enter and Space among them, still reach the button.
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return ViewController::eventFilter(watched, event);
}

void GuideViewController::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_PageDown:
            scrollToPage(currentPage_ + 1);
            return;
        case Qt::Key_Left:
        case Qt::Key_PageUp:
            scrollToPage(currentPage_ - 1);
            return;
        default:
            ViewController::keyPressEvent(event);
    }
}

void GuideViewController::actionTouchCloseButton() { endGuide(); }

void GuideViewController::onSwipeOut() { swipeFromSuperView(); }

void GuideViewController::swipeFromSuperView() {
    // Moves the view up by its own height over kSwipeOutMs, and endGuide tells the delegate only
    // after the animation has finished.
    auto* animation = new QPropertyAnimation(this, "pos", this);
    animation->setDuration(kSwipeOutMs);
    animation->setEndValue(QPoint(x(), -height()));
    connect(animation, &QPropertyAnimation::finished, this, &GuideViewController::endGuide);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void GuideViewController::endGuide() {
    // ended_ lets the delegate hear only once, even if the close button is pressed while the
    // slide-out runs, and the delegate is called only while its QObject still exists.
    if (ended_) return;
    ended_ = true;
    if (delegateObject_ && delegate_) delegate_->didGuideViewEnded();
}

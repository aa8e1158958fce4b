#include "widgets/RefreshTableHeaderView.h"

#include "widgets/TableView.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace {
constexpr int kStatusBottom = 48;   // status text baseline band, measured up from the bottom edge
constexpr int kUpdatedBottom = 30;  // last-updated band
constexpr int kArrowX = 25;
constexpr int kArrowBand = 65;      // the visible part when pulled to the threshold
constexpr int kSpinnerSide = 20;
const QColor kTextColor(87, 108, 137);
const QColor kBackground(226, 231, 237);
}  // namespace

RefreshTableHeaderView::RefreshTableHeaderView(TableView* table, RefreshTableHeaderDelegate* delegate)
    : QWidget(table), table_(table), delegate_(delegate), statusLabel_(new QLabel(this)),
      lastUpdatedLabel_(new QLabel(this)), spinTimer_(new QTimer(this)) {
    PARCELO_CHECK(table != nullptr, "tableView != nil");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    for (QLabel* label : {statusLabel_, lastUpdatedLabel_}) {
        label->setAlignment(Qt::AlignCenter);
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, kTextColor);
        label->setPalette(lp);
    }
    QFont bold = statusLabel_->font();
    bold.setPixelSize(13);
    bold.setBold(true);
    statusLabel_->setFont(bold);
    QFont small = lastUpdatedLabel_->font();
    small.setPixelSize(12);
    lastUpdatedLabel_->setFont(small);
    spinTimer_->setInterval(80);
    connect(spinTimer_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % 12;
        update();
    });
    resize(table->width(), table->height());
    setState(Normal);
    table->setHeaderView(this);
}

RefreshTableHeaderView::State RefreshTableHeaderView::state() const { return state_; }

QString RefreshTableHeaderView::statusText() const { return statusLabel_->text(); }

QString RefreshTableHeaderView::lastUpdatedText() const { return lastUpdatedLabel_->text(); }

void RefreshTableHeaderView::refreshLastUpdatedDate() {
    RefreshTableHeaderDelegate* d = delegate_.get();
    if (!d) {
        lastUpdatedLabel_->clear();
        return;
    }
    const QDateTime date = d->refreshTableHeaderDataSourceLastUpdated(this);
    lastUpdatedLabel_->setText(QStringLiteral("最后更新: ") +
                               date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

bool RefreshTableHeaderView::delegateIsLoading() {
    RefreshTableHeaderDelegate* d = delegate_.get();
    return d && d->refreshTableHeaderDataSourceIsLoading(this);
}

void RefreshTableHeaderView::setState(State state) {
    state_ = state;
    switch (state) {
        case Normal:
            statusLabel_->setText(QStringLiteral("下拉刷新..."));
            refreshLastUpdatedDate();
            spinTimer_->stop();
            break;
        case Pulling:
            statusLabel_->setText(QStringLiteral("松开即可刷新..."));
            spinTimer_->stop();
            break;
        case Loading:
            statusLabel_->setText(QStringLiteral("加载中..."));
            spinTimer_->start();
            break;
    }
    update();
}

void RefreshTableHeaderView::refreshScrollViewDidScroll(TableView* table) {
    if (!table) return;
    const double y = table->contentOffset().y();
    if (state_ == Loading) {
        // While loading the inset keeps the header in sight, but a person scrolling the list down may
        // push it away; the inset follows so the rows do not jump back when they let go.
        const double inset = std::clamp(-y, 0.0, kLoadingInset);
        if (!table->isDragging()) return;
        table->setTopInset(inset, false);
        return;
    }
    if (!table->isDragging()) return;
    const bool loading = delegateIsLoading();
    if (state_ == Pulling && y > -kTriggerOffset && y < 0 && !loading) {
        setState(Normal);
    } else if (state_ == Normal && y <= -kTriggerOffset && !loading) {
        setState(Pulling);
    }
}

void RefreshTableHeaderView::refreshScrollViewDidEndDragging(TableView* table) {
    if (!table || state_ == Loading) return;
    const bool loading = delegateIsLoading();
    if (table->contentOffset().y() <= -kTriggerOffset && !loading) {
        setState(Loading);
        table->setTopInset(kLoadingInset, true);
        if (RefreshTableHeaderDelegate* d = delegate_.get()) d->refreshTableHeaderDidTriggerRefresh(this);
    }
}

void RefreshTableHeaderView::refreshScrollViewDataSourceDidFinishedLoading(TableView* table) {
    if (table) table->setTopInset(0, true);
    setState(Normal);
}

void RefreshTableHeaderView::resizeEvent(QResizeEvent*) {
    statusLabel_->setGeometry(0, height() - kStatusBottom, width(), 20);
    lastUpdatedLabel_->setGeometry(0, height() - kUpdatedBottom, width(), 20);
}

void RefreshTableHeaderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() - kArrowBand / 2.0;
    if (state_ == Loading) {
        const QPointF c(kArrowX, cy);
        for (int i = 0; i < 12; ++i) {
            const double angle = 2 * M_PI * i / 12;
            const int age = (spinnerStep_ - i + 12) % 12;
            QColor spoke = kTextColor;
            spoke.setAlphaF(1.0 - 0.85 * age / 12);
            p.setPen(QPen(spoke, 2.0, Qt::SolidLine, Qt::RoundCap));
            const QPointF dir(std::sin(angle), -std::cos(angle));
            p.drawLine(c + dir * 4.5, c + dir * (kSpinnerSide / 2.0));
        }
        return;
    }
    // The arrow points down while pulling is not yet enough and flips up once letting go refreshes.
    p.save();
    p.translate(kArrowX, cy);
    if (state_ == Pulling) p.rotate(180);
    p.setPen(QPen(kTextColor, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(0, -13), QPointF(0, 13));
    p.drawPolyline(QPolygonF({QPointF(-7, 6), QPointF(0, 13), QPointF(7, 6)}));
    p.restore();
}

#include "widgets/RefreshTableHeaderView.h"

#include "widgets/Spinner.h"
#include "widgets/TableView.h"
#include "widgets/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>


namespace {
constexpr int kStatusBottom = 48;   // status text baseline band, measured up from the bottom edge
constexpr int kUpdatedBottom = 30;  // last-updated band
constexpr int kArrowX = 25;
constexpr int kArrowBand = 65;      // the visible part when pulled to the threshold
constexpr int kSpinnerSide = 20;
}  // namespace

RefreshTableHeaderView::RefreshTableHeaderView(TableView* table, RefreshTableHeaderDelegate* delegate)
    : QWidget(table), table_(table), delegate_(delegate), statusLabel_(new QLabel(this)),
      lastUpdatedLabel_(new QLabel(this)),
      spinTimer_(Spinner::makeTimer(this, &spinnerStep_, 12, [](QObject* o) { static_cast<QWidget*>(o)->update(); })) {
    PARCELO_CHECK(table != nullptr, "tableView != nil");
    setAutoFillBackground(true);
    Theme::paint(this, QPalette::Window, &Theme::Palette::refreshGround);
    for (QLabel* label : {statusLabel_, lastUpdatedLabel_}) {
        label->setAlignment(Qt::AlignCenter);
        Theme::paint(label, QPalette::WindowText, &Theme::Palette::refreshText);
    }
    QFont bold = statusLabel_->font();
    bold.setPixelSize(Theme::Type::kFootnote);
    bold.setBold(true);
    statusLabel_->setFont(bold);
    QFont small = lastUpdatedLabel_->font();
    small.setPixelSize(Theme::Type::kCaption);
    lastUpdatedLabel_->setFont(small);
    resize(table->width(), table->height());
    setState(Normal);
    table->setHeaderView(this);
    // As high as the list, so no gap shows above it however far it is pulled.
    table->installEventFilter(this);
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
    // A list that was never pulled has no time to show; 1970 would only puzzle people.
    if (!date.isValid()) {
        lastUpdatedLabel_->setText(tr("最后更新: 从未"));
        return;
    }
    lastUpdatedLabel_->setText(tr("最后更新: ") +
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
            statusLabel_->setText(tr("下拉刷新..."));
            refreshLastUpdatedDate();
            spinTimer_->stop();
            break;
        case Pulling:
            statusLabel_->setText(tr("松开即可刷新..."));
            spinTimer_->stop();
            break;
        case Loading:
            statusLabel_->setText(tr("加载中..."));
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

bool RefreshTableHeaderView::eventFilter(QObject* watched, QEvent* event) {
    // The type first: the table is half destroyed when its last events pass through here.
    if (event->type() == QEvent::Resize && watched == table_ && table_->height() != height()) {
        resize(table_->width(), table_->height());
        table_->setHeaderView(this);  // re-places it above row 0 at its new height
    }
    return QWidget::eventFilter(watched, event);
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
        Spinner::Style style;
        style.inner = 4.5;
        style.outer = kSpinnerSide / 2.0;
        style.width = 2.0;
        style.colour = Theme::palette().refreshText;
        Spinner::paint(p, QPointF(kArrowX, cy), style, spinnerStep_);
        return;
    }
    // The arrow points down while pulling is not yet enough and flips up once letting go refreshes.
    p.save();
    p.translate(kArrowX, cy);
    if (state_ == Pulling) p.rotate(180);
    p.setPen(QPen(Theme::palette().refreshText, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(0, -13), QPointF(0, 13));
    p.drawPolyline(QPolygonF({QPointF(-7, 6), QPointF(0, 13), QPointF(7, 6)}));
    p.restore();
}

#pragma once

#include "lib/core/DelegatePointer.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class QLabel;
class RefreshTableHeaderView;
class TableView;

class RefreshTableHeaderDelegate {
public:
    virtual ~RefreshTableHeaderDelegate() = default;
    virtual void refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView*) = 0;
    virtual bool refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView*) = 0;
    virtual QDateTime refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView*) = 0;
};

// The pull-to-refresh header. It installs itself as the table's header view (above row 0, as high as
// the table) and follows the calls its owner forwards from the table's scrolling.
class RefreshTableHeaderView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTriggerOffset = 65;  // pull past 65 points to trigger
    static constexpr double kLoadingInset = 60;
    static constexpr int kFinishMs = 300;

    RefreshTableHeaderView(TableView* table, RefreshTableHeaderDelegate* delegate);

    enum State { Normal, Pulling, Loading };
    State state() const;
    // "最后更新: yyyy-MM-dd HH:mm:ss" of the delegate's last update time.
    void refreshLastUpdatedDate();
    QString lastUpdatedText() const;
    QString statusText() const;
    void refreshScrollViewDidScroll(TableView* table);
    // Past the threshold and not loading: Loading, top inset 60, trigger.
    void refreshScrollViewDidEndDragging(TableView* table);
    // Inset back to 0 over 0.3 s, Normal.
    void refreshScrollViewDataSourceDidFinishedLoading(TableView* table);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setState(State state);
    bool delegateIsLoading();

    QPointer<TableView> table_;
    DelegatePointer<RefreshTableHeaderDelegate> delegate_;
    State state_ = Normal;
    QLabel* statusLabel_;
    QLabel* lastUpdatedLabel_;
    int spinnerStep_ = 0;
    class QTimer* spinTimer_;
};

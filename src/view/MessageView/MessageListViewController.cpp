/*
 * Runs the main message list screen: one process-wide controller builds its bar buttons, table,
 * pull-to-refresh header and empty picture in viewDidLoad, then serves as the table's data source
 * and delegate, reading every row from the shared message FetchedResultsController. A refresh goes
 * from freshMessage through GetNewMsgOperation to freshFinished or freshFailed, which close the
 * pull header, show the banner or the failure overlay and emit refreshEnded. Store changes reach
 * the table between controllerWillChangeContent and controllerDidChangeContent, with changing_
 * pairing beginUpdates with endUpdates. A message is deleted either by a swipe (commitDeleteRow)
 * or by a page's confirm alert (presentDeleteAlertView, then alertView), and the window shortcuts
 * act only while isInFront holds.
 */
#include "view/MessageView/MessageListViewController.h"

#include "widgets/ShowInWindow.h"
#include "model/CoredataMgr.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/UserDefaults.h"
#include "service/DeleteMsgWatchDog.h"
#include "service/GetNewMsgOperation.h"
#include "service/UpdateUserInfoOperation.h"
#include "view/Settings/ConfigViewController.h"
#include "view/MessageView/MessagePageLayout.h"
#include "view/MessageView/MessagePageView.h"
#include "view/MessageView/MessageViewCell.h"
#include "view/MessageView/MsgInfoCell.h"
#include "widgets/ViewOrientationModeController.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/ImageNamed.h"
#include "widgets/NavigationController.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/TableViewCell.h"
#include "widgets/StatusStrip.h"
#include "widgets/WindowShell.h"
#include "widgets/ActionSheet.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QShortcut>

#include <QVBoxLayout>

#include <algorithm>

namespace {

// UserDefaults key for the time of the last pull-triggered refresh, stored as seconds since the
// epoch in a double; refreshTableHeaderDidTriggerRefresh writes it and
// refreshTableHeaderDataSourceLastUpdated reads it back.
const QString kLastFreshTime = QStringLiteral("LastFreshTime");
// A QPointer reads null once the list is deleted with its window, so shareMessageListView then
// builds a new list instead of returning a dangling pointer.
QPointer<MessageListViewController> sharedList;

}  // namespace

// The list is built on the first call only, and the user-info operation is started only on that
// call, so it runs once per list instance rather than on every access.
MessageListViewController* MessageListViewController::shareMessageListView() {
    if (!sharedList) {
        sharedList = new MessageListViewController;
        // The account's number and password as the service holds them, once per list.
        UpdateUserInfoOperation::sharedOperation()->asynStartOperation();
    }
    return sharedList;
}

void MessageListViewController::resetShared() {
    // Only a list without a parent is deleted here; a list already placed in a window is left for
    // the window to delete, and the pointer is just forgotten.
    if (sharedList && !sharedList->parent()) delete sharedList.data();
    sharedList = nullptr;
}

MessageListViewController::MessageListViewController() {
    setObjectName(QStringLiteral("MessageListViewController"));
    // Created in the constructor, before viewDidLoad, so the header's forwarding methods can reach
    // photoFlow_ at any time.
    photoFlow_ = new PhotoSendFlow(this, this);
}

void MessageListViewController::viewDidLoad() {
    DeleteMsgWatchDog::shareWatchDog()->wakeup();
    ViewOrientationModeController::setCanChangeViewToLandscape(false);
    // A palette, not a style sheet: a sheet here would cascade into every row built while scrolling.
    Theme::paint(this, QPalette::Window, &Theme::Palette::groupedGround);
    setAutoFillBackground(true);

    using MessageListLayout::kBarButton;
    auto* add =
        CustomNavigationBar::imageButton(QStringLiteral("add.png"), {}, QSize(kBarButton, kBarButton));
    add->setObjectName(QStringLiteral("addButton"));
    // The tooltip text comes from the same sendPhotoKey() that installShortcuts binds, in the
    // platform's native notation, so the hint and the binding stay the same key.
    add->setToolTip(
        tr("发送照片到电脑 (%1)").arg(sendPhotoKey().toString(QKeySequence::NativeText)));
    add->setAccessibleName(tr("发送照片"));
    add->setAccessibleDescription(tr("用相机拍一张或从图片文件夹选一张，发送到网页"));
    connect(add, &QAbstractButton::clicked, this, [this, add] { addPopManagerView(add); });
    setRightBarButton(add);
    auto* config = CustomNavigationBar::imageButton(QStringLiteral("set_button.png"),
                                                    QStringLiteral("set_button_press.png"),
                                                    QSize(kBarButton, kBarButton));
    config->setObjectName(QStringLiteral("configButton"));
    config->setToolTip(tr("设置 (%1)").arg(settingsKey().toString(QKeySequence::NativeText)));
    config->setAccessibleName(tr("设置"));
    config->setAccessibleDescription(tr("快递号、发送密码、邀请好友、清空消息和关于"));
    connect(config, &QAbstractButton::clicked, this, &MessageListViewController::onConfig);
    setLeftBarButton(config);

    tableView_ = new TableView(this);
    tableView_->setObjectName(QStringLiteral("messageTable"));
    tableView_->setAccessibleName(tr("消息列表"));
    tableView_->estimatedRowHeight = 180;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableView_);

    // Every count, row and change notice comes from this one shared controller; the slots are
    // connected before the first reloadData, so changes made from now on already reach the table.
    FetchedResultsController* frc = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    connect(frc, &FetchedResultsController::controllerWillChangeContent, this, &MessageListViewController::controllerWillChangeContent);
    connect(frc, &FetchedResultsController::didChangeObject, this, &MessageListViewController::didChangeObject);
    connect(frc, &FetchedResultsController::controllerDidChangeContent, this, &MessageListViewController::controllerDidChangeContent);

    // The guard keeps a second viewDidLoad from building a second header.
    if (!refreshHeader_) {
        refreshHeader_ = new RefreshTableHeaderView(tableView_, this);
        tableView_->setHeaderView(refreshHeader_);
        refreshHeader_->refreshLastUpdatedDate();
    }
    // The empty picture is the table's background view; updateEmptyView shows it only while
    // numberOfRows is 0.
    emptyView_ = new QLabel;
    emptyView_->setObjectName(QStringLiteral("emptyView"));
    static_cast<QLabel*>(emptyView_)->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Theme::follow(emptyView_, [empty = static_cast<QLabel*>(emptyView_)] {
        empty->setPixmap(ImageNamed::pixmap(
            QStringLiteral("empty_list.png"),
            QSize(MessageListLayout::kEmptyPictureWidth, MessageListLayout::kEmptyPictureHeight)));
    });
    emptyView_->setContentsMargins(0, MessageListLayout::kEmptyPictureTop, 0, 0);
    tableView_->setBackgroundView(emptyView_);
    // The data source and delegate must be set before reloadData, which asks them for rows;
    // freshMessage then starts a refresh as soon as the screen is built.
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    tableView_->reloadData();
    updateEmptyView();
    installShortcuts();
    freshMessage();
}

void MessageListViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (NavigationController* nav = navigationController()) {
        // Set on every appearance rather than once, so the bar looks the same whichever screen was
        // shown before.
        nav->navigationBar()->setBackgroundTag(0);
        nav->navigationBar()->setShadow(true);
    }
    if (WindowShell* shell = WindowShell::instance()) shell->statusStrip()->setDarkStyle(false);
    // Read again on each appearance, so the title follows the current shareID.
    setTitle(tr("快递号: %1").arg(User::defaultUser()->shareID()));
    // True from viewWillAppear until viewWillDisappear; isInFront and the MessageListHost answer
    // both depend on it.
    inMessageListView_ = true;
}

void MessageListViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    inMessageListView_ = false;
}

// --- Refresh. ---

void MessageListViewController::freshMessage() {
    // A row whose delete button is open (deleteIndexPath_ >= 0) is closed and the table reloaded
    // before fetching, so a refresh never starts with a swipe half done.
    if (deleteIndexPath_ >= 0) {
        deleteIndexPath_ = -1;
        if (tableView_) {
            tableView_->hideDeleteButton();
            tableView_->reloadData();
        }
    }
    GetNewMsgOperation* operation = GetNewMsgOperation::shareOperation();
    // The list is the operation's delegate for this run only; freshFinished and freshFailed clear
    // it again.
    operation->setDelegate(this);
    operation->asynStartOperation();
}

void MessageListViewController::freshFinished(int count) {
    // The delegate is cleared first, so the shared operation keeps no pointer to the list once
    // this run is over.
    GetNewMsgOperation::shareOperation()->setDelegate(nullptr);
    isLoadingMessage_ = false;
    if (refreshHeader_) refreshHeader_->refreshScrollViewDataSourceDidFinishedLoading(tableView_);
    // The banner shows for every finished refresh, count 0 included.
    showBanner(count);
    // With a count of 0 nothing new was stored, so there is no refetch or reload.
    if (count != 0) {
        // The new messages are saved by now; a store that cannot be read back is told, not ended:
        // ending here would skip the saves still to come, and the rows shown stay as they were.
        if (!CoredataMgr::shareCoreDataMgr()->frcForMessages()->performFetch()) {
            qWarning("The stored messages could not be read again");
            showFailureOverlay(readFailedText());
            // On this path the badge is left as it was, and refreshEnded reports -1, the same
            // value as a network failure.
            emit refreshEnded(-1);
            return;
        }
        if (tableView_) tableView_->reloadData();
        updateEmptyView();
    }
    setBadgeCleared();
    emit refreshEnded(count);
}

void MessageListViewController::setBadgeCleared() {
    // The badge is set to 1 and then to 0, so after a finished refresh it always ends at 0.
    if (WindowShell* shell = WindowShell::instance()) {
        shell->setBadge(1);
        shell->setBadge(0);
    }
}

void MessageListViewController::freshFailed(const OptionalError&) {
    GetNewMsgOperation::shareOperation()->setDelegate(nullptr);
    isLoadingMessage_ = false;
    if (refreshHeader_) refreshHeader_->refreshScrollViewDataSourceDidFinishedLoading(tableView_);
    showFailureOverlay(tr("哎呀，网络有问题，请重试!"));
    emit refreshEnded(-1);
}

void MessageListViewController::showFailureOverlay(const QString& text) {
    // With a navigation controller the overlay covers the bar as well as the list; without one it
    // covers only the list.
    QWidget* over = navigationController() ? static_cast<QWidget*>(navigationController()) : static_cast<QWidget*>(this);
    ProgressOverlay* overlay = ProgressOverlay::showHUDAddedTo(over, true);
    overlay->setMode(ProgressOverlay::CustomView);
    overlay->setCustomView(ImageNamed::pixmap(QStringLiteral("wrong.png"), QSize(37, 37)));
    overlay->setLabelText(text);
    // Hidden after kFailureOverlaySeconds (1.0 s).
    overlay->hide(true, kFailureOverlaySeconds);
}

void MessageListViewController::refresh() {
    if (!tableView_) return;
    // A pull is acted out: the table moves to -65 (kRefreshPullOffset), then the header gets the
    // same scroll and end-of-drag calls that a real drag gives, and it decides from that offset
    // whether to trigger refreshTableHeaderDidTriggerRefresh.
    tableView_->setContentOffset(QPointF(0, kRefreshPullOffset), false);
    refreshHeader_->refreshScrollViewDidScroll(tableView_);
    refreshHeader_->refreshScrollViewDidEndDragging(tableView_);
}

void MessageListViewController::scrollListToTop() {
    if (tableView_) tableView_->setContentOffset(QPointF(0, 0), false);
}

void MessageListViewController::changeMode() {
    // Toggles between 0 (a full page per message) and 1 (MsgInfoCell rows); cells and heights both
    // depend on the mode, so the whole table is reloaded.
    viewMode_ = viewMode_ == 0 ? 1 : 0;
    if (tableView_) tableView_->reloadData();
}

void MessageListViewController::enableScrollToTop(bool enable) {
    if (tableView_) tableView_->setScrollsToTop(enable);
}

// --- Banner. ---

void MessageListViewController::showBanner(int count) {
    if (!banner_) {
        banner_ = new QLabel(this);
        banner_->setObjectName(QStringLiteral("newMessageBanner"));
        banner_->setAlignment(Qt::AlignCenter);
        Theme::styleSheet(banner_, [=] {
            return QString(
                QStringLiteral("QLabel{color:%1;background:%2;border-radius:%3px;font-size:%4px}")
                    .arg(Theme::css(Theme::palette().textOnDark), Theme::css(Theme::palette().banner))
                    .arg(MessageListLayout::kBannerRadius)
                    .arg(MessageListLayout::kBannerFontPx));
        });
        // The banner's own sheet stays on the banner; it has no children to cascade into.
        banner_->setGeometry(kBannerX, -kBannerHeight, kBannerWidth, kBannerHeight);
    }
    // %n picks the plural form of the translated text for count.
    banner_->setText(count != 0 ? tr("%n条新消息", nullptr, count) : tr("没有新消息"));
    banner_->raise();
    banner_->show();
    // A banner still on its way (sliding in, staying or sliding out) is taken over where it is: going
    // back to the top to slide in again would make it jump.
    const QPoint hidden(kBannerX, -kBannerHeight), shown(kBannerX, kBannerShownY);
    // bannerAnimation_ stays non-null while a group is still running (DeleteWhenStopped clears it
    // afterwards), and only then does the slide start from where the banner is now.
    const QPoint from = bannerAnimation_ ? banner_->pos() : hidden;
    // Stopping the old group also deletes it, so only one group ever moves the banner.
    if (bannerAnimation_) bannerAnimation_->stop();
    const int slideMs = int(kBannerSlideSeconds * 1000);
    auto* group = new QSequentialAnimationGroup(banner_);
    auto* in = new QPropertyAnimation(banner_, "pos");
    // The rest of the way in takes its share of the slide's time.
    const int inMs = slideMs * (shown.y() - from.y()) / (shown.y() - hidden.y());
    in->setDuration(inMs);
    in->setStartValue(from);
    in->setEndValue(shown);
    group->addAnimation(in);
    // The slide out starts 2.0 s after the slide in started (or after the latest banner came).
    group->addPause(int(kBannerStaySeconds * 1000) - inMs);
    auto* out = new QPropertyAnimation(banner_, "pos");
    out->setDuration(slideMs);
    out->setStartValue(shown);
    out->setEndValue(hidden);
    group->addAnimation(out);
    bannerAnimation_ = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageListViewController::showBannerStill(int count) {
    showBanner(count);
    // The banner is first laid out and animated as usual, then every sequential group under it is
    // stopped and it is pinned at the shown place.
    for (auto* animation : banner_->findChildren<QSequentialAnimationGroup*>()) animation->stop();
    banner_->move(kBannerX, kBannerShownY);
}

// --- Rows. ---

int MessageListViewController::numberOfRows(TableView*) {
    // Any viewMode_ other than 0 or 1 gives an empty table.
    if (viewMode_ != 0 && viewMode_ != 1) return 0;
    return CoredataMgr::shareCoreDataMgr()->frcForMessages()->numberOfObjects();
}

TableViewCell* MessageListViewController::cellForRow(TableView* table, int row) {
    VxMessage* msg = CoredataMgr::shareCoreDataMgr()->frcForMessages()->objectAtIndex(row);
    // Mode 1 uses compact MsgInfoCell rows, and every other mode uses full MessageViewCell pages.
    if (viewMode_ == 1) {
        auto* cell = static_cast<MsgInfoCell*>(table->dequeueReusableCell(MsgInfoCell::identifier()));
        if (!cell) cell = new MsgInfoCell;
        cell->resetMsg(msg);
        return cell;
    }
    auto* cell = static_cast<MessageViewCell*>(table->dequeueReusableCell(MessageViewCell::identifier()));
    if (!cell) cell = new MessageViewCell;
    MessagePageView* page = cell->msgView();
    page->setHost(this);
    // A dequeued cell may still hold an earlier message, so its page is reset before the new
    // message is set and drawn.
    page->resetState();
    page->setMsg(msg);
    page->renderPage();
    return cell;
}

double MessageListViewController::heightForRow(TableView*, int row) {
    if (viewMode_ == 1) return MsgInfoCell::kRowHeight;
    VxMessage* msg = CoredataMgr::shareCoreDataMgr()->frcForMessages()->objectAtIndex(row);
    // A row with no message gets height 0.
    if (!msg) return 0;
    // Heights are cached on the message: a throwaway page is built to measure only when needRedraw
    // is set, and otherwise the stored height is used. A cached 200 gives a row of 200 + kRowExtra
    // (15) = 215.
    if (msg->needRedraw()) msg->setLastHeightForView(MessagePageView::initWithMsg(msg)->currentHeight());
    return *msg->lastHeightForView() + MessagePageLayout::kRowExtra;
}

void MessageListViewController::updateEmptyView() {
    if (emptyView_ && tableView_) emptyView_->setVisible(numberOfRows(tableView_) == 0);
}

void MessageListViewController::controllerWillChangeContent() {
    if (!tableView_) return;
    // changing_ pairs the two calls: controllerDidChangeContent calls endUpdates only if
    // beginUpdates was called here, which is not so when the table did not exist yet.
    changing_ = true;
    tableView_->beginUpdates();
}

// Each store change becomes a row animation. A move is a delete at the old index followed by an
// insert at the new one.
void MessageListViewController::didChangeObject(VxMessage* msg, int type, int oldIndex, int newIndex) {
    if (!tableView_) return;
    switch (type) {
    case FetchedResultsController::ChangeInsert:
        tableView_->insertRows({newIndex}, TableView::Fade);
        break;
    case FetchedResultsController::ChangeDelete:
        tableView_->deleteRows({oldIndex}, TableView::Left);
        break;
    case FetchedResultsController::ChangeMove:
        tableView_->deleteRows({oldIndex}, TableView::Fade);
        tableView_->insertRows({newIndex}, TableView::Fade);
        break;
    case FetchedResultsController::ChangeUpdate:
        // An update whose message does not need redrawing leaves the row as it is drawn.
        if (msg && msg->needRedraw()) tableView_->reloadRows({newIndex}, TableView::Fade);
        break;
    }
}

void MessageListViewController::controllerDidChangeContent() {
    if (!tableView_ || !changing_) return;
    changing_ = false;
    tableView_->endUpdates();
    // The empty picture is checked after each batch, so removing the last message shows it.
    updateEmptyView();
}

// --- Swipe-to-delete and the confirmation. ---

void MessageListViewController::slideCell(int row, bool open) {
    TableViewCell* cell = tableView_ ? tableView_->cellForRow(row) : nullptr;
    if (!cell) return;
    QRect from = cell->geometry();
    // Opening widens the cell by kSwipeSlide to the left, so x 0 and width 320 become x -60 and
    // width 380; closing returns it to x 0 at the table's width.
    QRect to = open ? QRect(from.x() - kSwipeSlide, from.y(), from.width() + kSwipeSlide, from.height())
                    : QRect(0, from.y(), tableView_->width(), from.height());
    // The animation is a child of the cell, so it is deleted with the cell, and DeleteWhenStopped
    // removes it once it finishes.
    auto* animation = new QPropertyAnimation(cell, "geometry", cell);
    animation->setDuration(int(kSwipeSeconds * 1000));
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MessageListViewController::willBeginEditingRow(TableView*, int row) {
    slideCell(row, true);
    // deleteIndexPath_ remembers the open row so freshMessage can close it; scroll-to-top stays
    // off until the row closes or is deleted.
    deleteIndexPath_ = row;
    enableScrollToTop(false);
}

void MessageListViewController::didEndEditingRow(TableView*, int row) {
    slideCell(row, false);
    deleteIndexPath_ = -1;
    enableScrollToTop(true);
}

void MessageListViewController::commitDeleteRow(TableView*, int row) {
    deleteIndexPath_ = -1;
    enableScrollToTop(true);
    if (VxMessage* msg = CoredataMgr::shareCoreDataMgr()->frcForMessages()->objectAtIndex(row)) msg->deleteLocalMsg();
}

void MessageListViewController::presentDeleteAlertView(VxMessage* msg) {
    // waitDeleteMsg_ is a QPointer, so if the message is deleted before the answer it reads null
    // and alertView deletes nothing.
    waitDeleteMsg_ = msg;
    // A clicked alert is on its way out, so each question gets an alert of its own.
    {
        // Button 0 confirms and button 1 cancels, which is what alertView tests for.
        deleteAlert_ = new AlertView(QString(), tr("确认删除本条消息？"), this, {tr("确认"), tr("取消")}, 1);
        deleteAlert_->setObjectName(QStringLiteral("deleteAlert"));
    }
    showInWindow(deleteAlert_);
}

void MessageListViewController::alertView(AlertView* alert, int buttonIndex) {
    // deleteAlert_ always points to the newest alert, so an answer from an older one is ignored.
    if (alert != deleteAlert_) return;
    // Saved at once, as the swipe saves: a deletion the owner confirmed must not come back after a
    // crash or a kill before some later save.
    if (buttonIndex == 0 && waitDeleteMsg_) waitDeleteMsg_->deleteLocalMsg();
    // Cleared whatever the answer, so a cancel also forgets the message.
    waitDeleteMsg_ = nullptr;
}

// --- Pull-to-refresh. ---

void MessageListViewController::scrollViewDidScroll(TableView* table) {
    if (refreshHeader_) refreshHeader_->refreshScrollViewDidScroll(table);
}

void MessageListViewController::scrollViewDidEndDragging(TableView* table) {
    if (refreshHeader_) refreshHeader_->refreshScrollViewDidEndDragging(table);
}

void MessageListViewController::refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView*) {
    isLoadingMessage_ = true;
    // Milliseconds divided by 1000.0 keep sub-second precision as the fraction of the seconds
    // value.
    UserDefaults::setValue(kLastFreshTime, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    freshMessage();
}

// True from a pull-triggered refresh until freshFinished or freshFailed; a refresh started through
// freshMessage alone leaves it false.
bool MessageListViewController::refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView*) { return isLoadingMessage_; }

QDateTime MessageListViewController::refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView*) {
    const double seconds = UserDefaults::value(kLastFreshTime, 0.0).toDouble();
    // With no stored time the default 0.0 is read and an invalid QDateTime is returned.
    if (seconds <= 0) return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000));
}

// --- Settings, and what covers the list. ---

void MessageListViewController::onConfig() {
    // Settings open modally in a navigation controller of their own, with the bar styled like the
    // list's.
    auto* nav = new NavigationController(new ConfigViewController);
    nav->navigationBar()->setBackgroundTag(0);
    nav->navigationBar()->setShadow(true);
    presentViewController(nav, true);
}

void MessageListViewController::bringListToFront() {
    // The steps go from the top layer down: the pop-up, whatever the navigation controller
    // presents, whatever the list presents, then any pushed screens. All of them happen without
    // animation, so the list is in front as soon as this returns.
    hidePopView();
    NavigationController* nav = navigationController();
    ViewController* holder = nav ? static_cast<ViewController*>(nav) : this;
    if (holder->presentedViewController()) holder->dismissViewController(false);
    if (presentedViewController()) dismissViewController(false);
    if (nav && nav->topViewController() != this) nav->popToRootViewControllerAnimated(false);
}

bool MessageListViewController::showMessage(int64_t msgID) {
    const int row = CoredataMgr::shareCoreDataMgr()->frcForMessages()->indexOfMsgID(msgID);
    // A message that is not stored changes nothing on screen.
    if (row < 0) return false;
    bringListToFront();
    if (tableView_) {
        tableView_->scrollToRow(row);
        // The table takes focus so that Enter, Ctrl+C and the menu key act on the row just shown.
        tableView_->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

// --- The desktop's ways in: a right click or the menu key opens a message's menu, Ctrl+C copies the
// current message. ---

MessagePageView* MessageListViewController::pageForRow(int row) const {
    // qobject_cast gives null for MsgInfoCell rows and for rows with no live cell, so copying, the
    // menu and activation then do nothing.
    auto* cell = tableView_ ? qobject_cast<MessageViewCell*>(tableView_->cellForRow(row)) : nullptr;
    return cell ? cell->msgView() : nullptr;
}

void MessageListViewController::contextMenuForRow(TableView*, int row, QPoint) {
    if (MessagePageView* page = pageForRow(row)) page->onManagerButton();
}

void MessageListViewController::keyPressEvent(QKeyEvent* event) {
    // -1 with no table or no current row, and then every key goes to the base class.
    const int row = tableView_ ? tableView_->currentRow() : -1;
    if (row >= 0 && event->matches(QKeySequence::Copy)) {
        if (MessagePageView* page = pageForRow(row)) page->onCopyMsg();
        return;
    }
    if (row >= 0 && event->key() == Qt::Key_Menu) {
        contextMenuForRow(tableView_, row, {});
        return;
    }
    ViewController::keyPressEvent(event);
}

// --- The keyboard: Enter on a row does what a click on it does; F5, Ctrl+, and Ctrl+O work wherever
// the focus is while the list is in front (its bar's buttons included). ---

QWidget* MessageListViewController::initialFocusWidget() {
    return tableView_ ? static_cast<QWidget*>(tableView_) : this;
}

void MessageListViewController::activateRow(TableView*, int row) {
    if (MessagePageView* page = pageForRow(row)) page->activate();
}

bool MessageListViewController::isInFront() const {
    // The list counts as in front only if it has appeared, presents nothing and is visible, and
    // its window shows no alert, action sheet or PopTipView.
    if (!inMessageListView_ || presentedViewController() || !isVisible()) return false;
    QWidget* top = window();
    if (AlertView::visibleAlert(top) || ActionSheet::visibleSheet(top)) return false;
    const auto tips = top->findChildren<PopTipView*>();
    return std::none_of(tips.begin(), tips.end(), [](PopTipView* tip) { return tip->isVisible(); });
}

void MessageListViewController::installShortcuts() {
    auto add = [this](const QKeySequence& key, void (MessageListViewController::*action)()) {
        auto* shortcut = new QShortcut(key, this);
        // Each shortcut listens across the whole window, but its action runs only while isInFront
        // holds, so F5 pressed behind an alert does nothing.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, action] {
            if (isInFront()) (this->*action)();
        });
    };
    add(refreshKey(), &MessageListViewController::refresh);
    add(settingsKey(), &MessageListViewController::onConfig);
    add(sendPhotoKey(), &MessageListViewController::uploadPictureInLibrary);
}

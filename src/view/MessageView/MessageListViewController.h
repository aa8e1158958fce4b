#pragma once

#include "service/GetNewMsgOperationDelegate.h"
#include "model/VxMessage.h"
#include "view/MessageView/MessageListHost.h"
#include "view/MessageView/PhotoSendFlow.h"
#include "widgets/AlertView.h"
#include "widgets/PopTipView.h"
#include "widgets/RefreshTableHeaderView.h"
#include "widgets/TableView.h"
#include "widgets/ViewController.h"

#include <QKeySequence>
#include <QPointer>
#include <QSequentialAnimationGroup>

class MessagePageView;
class PopTipView;
class QLabel;
class QWidget;
class VxMessage;

// The main screen: the stored messages newest first, each drawn as its page (detail mode) or as a
// compact row (simple mode). It refreshes from the service on demand, says how many messages
// arrived, deletes messages, and is where a photo is sent from (its PhotoSendFlow) and settings
// are opened. Its rows reach it as their MessageListHost. One instance lives for the whole process.
class MessageListViewController : public ViewController,
                                  public TableViewDataSource,
                                  public TableViewDelegate,
                                  public RefreshTableHeaderDelegate,
                                  public GetNewMsgOperationDelegate,
                                  public AlertViewDelegate,
                                  public MessageListHost {
    Q_OBJECT
public:
    static MessageListViewController* shareMessageListView();
    // Forgets the process's list (it is deleted with the window that holds it); for tests that
    // build a fresh window.
    static void resetShared();

    // The banner's slide in and out, and the failure overlay's display time, in seconds.
    static constexpr double kBannerSlideSeconds = 1.0, kBannerStaySeconds = 2.0, kFailureOverlaySeconds = 1.0;
    static constexpr int kBannerWidth = 310, kBannerHeight = 33, kBannerX = 5, kBannerShownY = 6;
    static constexpr int kSwipeSlide = 60;
    static constexpr double kSwipeSeconds = 0.2;
    static constexpr double kRefreshPullOffset = -65;
    // Told when the messages stored by a refresh cannot be read back from the store.
    static QString readFailedText() { return tr("读取消息失败，请重试!"); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void freshMessage();
    void freshFinished(int count) override;
    void freshFailed(const OptionalError& error) override;
    void refresh();
    void changeMode();
    // MessageListHost.
    ViewController* listScreen() override { return this; }
    bool inMessageListView() const override { return inMessageListView_; }
    void enableScrollToTop(bool enable) override;
    void presentDeleteAlertView(VxMessage* msg) override;
    void scrollListToTop() override;
    void bringListToFront() override;

    int viewMode() const { return viewMode_; }
    bool isLoadingMessage() const { return isLoadingMessage_; }
    int deleteIndexPath() const { return deleteIndexPath_; }
    VxMessage* waitDeleteMsg() const { return waitDeleteMsg_; }

    // Buttons and the photo road (PhotoSendFlow tells what each of these does).
    void onConfig();
    PhotoSendFlow* photoFlow() const { return photoFlow_; }
    void addPopManagerView(QWidget* sender) { photoFlow_->addPopManagerView(sender); }
    void hidePopView() { photoFlow_->hidePopView(); }
    void uploadPictureByCamera() { photoFlow_->uploadPictureByCamera(); }
    void uploadPictureInLibrary() { photoFlow_->uploadPictureInLibrary(); }
    void didFinishPickingImage(const QImage& image, bool fromCamera) {
        photoFlow_->didFinishPickingImage(image, fromCamera);
    }
    bool openPictureFiles(const QStringList& paths) { return photoFlow_->openPictureFiles(paths); }
    void openPicture(const QImage& image) { photoFlow_->openPicture(image); }
    // Brings the list to the front with the message of `msgID` at the top and current. Answers
    // false when no such message is stored.
    bool showMessage(int64_t msgID);

    // TableViewDataSource.
    int numberOfRows(TableView*) override;
    TableViewCell* cellForRow(TableView*, int row) override;
    double heightForRow(TableView*, int row) override;
    // TableViewDelegate.
    void scrollViewDidScroll(TableView*) override;
    void scrollViewDidEndDragging(TableView*) override;
    bool canEditRow(TableView*, int) override { return true; }
    void willBeginEditingRow(TableView*, int row) override;
    void didEndEditingRow(TableView*, int row) override;
    void commitDeleteRow(TableView*, int row) override;
    void contextMenuForRow(TableView*, int row, QPoint globalPos) override;
    void activateRow(TableView*, int row) override;
    // RefreshTableHeaderDelegate.
    void refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView*) override;
    bool refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView*) override;
    QDateTime refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView*) override;
    // AlertViewDelegate.
    void alertView(AlertView* alert, int buttonIndex) override;

    // Parts, for tests and the screenshot tour.
    TableView* tableView() const { return tableView_; }
    QLabel* banner() const { return banner_; }
    QWidget* emptyView() const { return emptyView_; }
    RefreshTableHeaderView* refreshHeader() const { return refreshHeader_; }
    PopTipView* popManagerView() const { return photoFlow_->popManagerView(); }
    // Slides the banner with `count` in, and out again after its stay. A banner that comes while
    // the last one is still on its way keeps its place and slides on from there with the new text.
    void showBanner(int count);
    // Shows the banner with `count` without animation (screenshot tour).
    void showBannerStill(int count);

    // The keys that work wherever the focus is in the list's window while the list is in front.
    static QKeySequence refreshKey() { return QKeySequence(Qt::Key_F5); }
    static QKeySequence settingsKey() { return QKeySequence(Qt::CTRL | Qt::Key_Comma); }
    static QKeySequence sendPhotoKey() { return QKeySequence(Qt::CTRL | Qt::Key_O); }
    QWidget* initialFocusWidget() override;

signals:
    // A refresh ended: the number stored, or -1 for a failure.
    void refreshEnded(int count);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    MessageListViewController();
    void installShortcuts();
    // Whether the list is what a person sees: no screen, alert, sheet or pop-up over it.
    bool isInFront() const;
    MessagePageView* pageForRow(int row) const;
    // The failure overlay over the navigation view: "wrong.png" and `text` for a second.
    void showFailureOverlay(const QString& text);
    void updateEmptyView();
    void controllerWillChangeContent();
    void didChangeObject(VxMessage* msg, int type, int oldIndex, int newIndex);
    void controllerDidChangeContent();
    void slideCell(int row, bool open);
    void setBadgeCleared();

    int viewMode_ = 0;
    bool isLoadingMessage_ = false;
    bool inMessageListView_ = false;
    int deleteIndexPath_ = -1;
    QPointer<VxMessage> waitDeleteMsg_;
    TableView* tableView_ = nullptr;
    RefreshTableHeaderView* refreshHeader_ = nullptr;
    QWidget* emptyView_ = nullptr;
    QLabel* banner_ = nullptr;
    QPointer<QSequentialAnimationGroup> bannerAnimation_;
    QPointer<AlertView> deleteAlert_;
    bool changing_ = false;
    PhotoSendFlow* photoFlow_ = nullptr;
};

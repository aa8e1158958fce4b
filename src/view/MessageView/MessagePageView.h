#pragma once

#include "lib/core/DelegatePointer.h"
#include "model/VxMessage.h"
#include "view/MessageView/MessageListHost.h"
#include "widgets/ActionSheet.h"
#include "widgets/PopTipView.h"
#include "widgets/GifGenerator.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <memory>

class FileDownloadCell;
class PopTipView;
class QLabel;
class QAbstractButton;
class QTextBrowser;
class VxMessage;

// One message drawn as a card: header (title and readable time), the text with its links, the
// thumbnail with the upload overlays of a photo sent from here, the download panel of a file, and
// the menu (copy, forward, delete).
//
// A measuring page (caculateHeight) only works out its height: it starts no download or upload,
// decodes no GIF and adds no overlays or tap actions, so the list can size thousands of rows
// cheaply. A page inside a list cell is reused: resetState, setMsg, renderPage.
class MessagePageView : public QWidget, public GifGeneratorDelegate, public ActionSheetDelegate {
    Q_OBJECT
public:
    // A page for a list cell; give it a message with setMsg.
    explicit MessagePageView(QWidget* parent = nullptr);
    // A measuring page for `msg`.
    static std::unique_ptr<MessagePageView> initWithMsg(VxMessage* msg);
    ~MessagePageView() override;

    void setMsg(VxMessage* msg);
    VxMessage* msg() const { return msg_; }
    // The list the page is a row of; its menu and attachments go through it.
    void setHost(MessageListHost* host);
    MessageListHost* host() const { return host_.get(); }
    bool caculateHeight() const { return caculateHeight_; }

    // Builds the card for the current message.
    void renderPage();
    // Before reuse: cancels what the page started, hides the menu and removes the card's parts.
    void resetState();
    // The card's height by the height rule (the list adds its row gap).
    double currentHeight() const;

    // The height of `text` in the page's text font wrapped to the text width, plus the margin.
    static double heightOfComment(const QString& text);
    // The size the thumbnail view takes for this message's attachment.
    static QSize thumbViewSize(VxMessage* msg);
    // The upload percentage shown for a progress fraction: the integer part of p × 95.
    static QString uploadPercentText(float progress);
    // What a screen reader reads for the card (its accessible name): title, time, text or file and
    // size, and the state of its transfer.
    QString accessibleSummary() const;

    // GifGeneratorDelegate.
    void asynRenderGifImage(AnimatedGifView* view) override;
    // ActionSheetDelegate: the forward sheet.
    void actionSheet(ActionSheet* sheet, int buttonIndex) override;

    // Parts, for the screens' tests.
    QWidget* thumbView() const { return thumbView_; }
    FileDownloadCell* downloadPanel() const { return downloadPanel_; }
    QTextBrowser* textView() const { return textView_; }
    QLabel* percentLabel() const { return percentLabel_; }
    QLabel* overlayTextLabel() const { return overlayText_; }
    QAbstractButton* menuButton() const { return menuButton_; }
    PopTipView* popMenu() const { return popTip_; }

public slots:
    // Upload progress receiver: shows the integer part of p × 95 as a percentage.
    void setProgress(float progress);

    void onManagerButton();
    // What a click on the card's picture or on its download panel's button does: open the picture,
    // send a failed photo again, download the file or open it. Nothing while it downloads.
    void activate();
    void onCopyMsg();
    void popShareSheet();
    void onDeleteMsg();
    void onSendByMsg();
    void onSendByEmail();
    void browseOriginalImage();
    void retryUpload();
    void hidePopView();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the forward programs hang their alerts off: the list, or the page outside one.
    QWidget* presentingScreen();
    static double layOutComment(const QString& text);
    MessagePageView(VxMessage* msg, bool measuring);
    void initPage();
    void addHeader();
    int addTextView(int top);
    int addThumbView(int top);
    void addThumbOverlay(const QString& text, bool failedIcon, bool spinnerAndPercent);
    void addDownloadPanel(int top);
    void cancelGif();
    void updateAccessibleSummary();

    QPointer<VxMessage> msg_;
    DelegatePointer<MessageListHost> host_;
    bool caculateHeight_ = false;
    QWidget* card_ = nullptr;  // every part of the card is a child of this
    QTextBrowser* textView_ = nullptr;
    QWidget* thumbView_ = nullptr;
    QLabel* thumbImage_ = nullptr;
    QLabel* overlayText_ = nullptr;
    QLabel* percentLabel_ = nullptr;
    FileDownloadCell* downloadPanel_ = nullptr;
    QAbstractButton* menuButton_ = nullptr;
    QPointer<PopTipView> popTip_;
    std::unique_ptr<GifGenerator> gifGenerator_;
    enum class ThumbTap { None, Browse, Retry } thumbTap_ = ThumbTap::None;
};

#pragma once

#include "view/GuideViewController.h"
#include "widgets/ActionSheet.h"
#include "widgets/AlertView.h"
#include "widgets/ViewController.h"

#include <QPointer>
#include <QString>

class ConfigRowView;
class QScrollArea;

// The settings screen, presented from the list's settings button in its own navigation stack: the
// express number and the send password, inviting a friend, clearing all messages, the guide, the
// agreement, feedback and the about screen.
class ConfigViewController : public ViewController,
                             public GuideViewDelegate,
                             public AlertViewDelegate,
                             public ActionSheetDelegate {
    Q_OBJECT
public:
    // Points of the grouped list.
    static constexpr int kSectionGap = 20, kSideMargin = 10, kCornerRadius = 8;
    static constexpr int kGuideFadeMs = 300;
    static constexpr double kClearDoneSeconds = 1.0;
    // Told when clearing all messages could not be saved.
    static QString clearFailedText() { return tr("清空失败，请稍后重试!"); }

    // Rows in the order of the list: section and row as the settings table gives them.
    enum Row { ToKeyRow, PermitRow, InviteRow, ClearRow, AutostartRow, GuideRow, AgreementRow, FeedbackRow, AboutRow, RowCount };

    explicit ConfigViewController(QWidget* parent = nullptr);
    ~ConfigViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // What selecting a row does.
    void selectRow(Row row);
    ConfigRowView* rowView(Row row) const { return rows_[row]; }
    static QString rowTitle(Row row);
    static QString rowDetail(Row row);
    static int rowHeight(Row row);
    static int sectionOfRow(Row row);

    // The invitation a friend is sent: how to reach the web page, the number, the password when set.
    static QString invitationText();
    // The web page's address with the number filled in (for the QR code).
    static QString sendPageAddress();

    void onInviteByMessage();
    void onCopyInvitation();
    void onShowQRCode();
    void onClearAllMessages();
    void onShowGuide();
    // The autostart switch: writes or removes the session's entry; a failure says so and the
    // switch goes back.
    void setAutostart(bool on);
    // Deletes every stored message and empties the temporary folder (the confirmed clear's work).
    void clearAllMessagesNow();

    GuideViewController* guideViewController() const { return guide_; }

    void didGuideViewEnded() override;
    void alertView(AlertView* alert, int buttonIndex) override;
    void actionSheet(ActionSheet* sheet, int buttonIndex) override;

private:
    void onBack();
    void pushScreen(ViewController* vc);

    ConfigRowView* rows_[RowCount] = {};
    QPointer<AlertView> clearAlert_;
    QPointer<GuideViewController> guide_;
};

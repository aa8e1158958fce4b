/*
 * Builds the grouped settings list and answers its rows. viewDidLoad creates one ConfigRowView per
 * Row value and gathers them into section cards by sectionOfRow, then adds the sealing fingerprint
 * when a key exists. Clicks reach selectRow, which pushes a screen, opens the invite sheet, or
 * starts the clear or the guide. The autostart row instead drives setAutostart through its switch.
 * The ActionSheet and AlertView answers come back through the delegate methods. Clearing runs in
 * two posted turns, so the working overlay is drawn before the deletion.
 */
#include "view/Settings/ConfigViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "model/CoredataMgr.h"
#include "model/User.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/Autostart.h"
#include "platform/MainThread.h"
#include "platform/SealingKey.h"
#include "service/UpdateUserInfoOperation.h"
#include "view/Settings/AboutViewController.h"
#include "view/Settings/AppInfoViewController.h"
#include "view/Settings/ConfigRowView.h"
#include "view/Settings/FeedbackViewController.h"
#include "view/Settings/QRCodeImage.h"
#include "view/Settings/SetPermitCodeViewController.h"
#include "view/Settings/SetToKeyViewController.h"
#include "view/Settings/SwitchButton.h"
#include "view/ShareMessageHelper.h"
#include "widgets/Animations.h"
#include "widgets/DarkStyles.h"
#include "widgets/NavigationController.h"
#include "widgets/OutcomeOverlay.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/ShowInWindow.h"
#include "widgets/StatusBarOverlay.h"
#include "widgets/Theme.h"

namespace {
constexpr int kQRSide = 200;

// One white card per section, rows separated by hairlines.
QWidget* sectionCard(const QList<ConfigRowView*>& rows) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("settingsSection"));
    card->setAttribute(Qt::WA_StyledBackground);
    Theme::styleSheet(card, [=] {
        return QString(
            QStringLiteral("#settingsSection{background:%1;border:1px solid %2;border-radius:%3px}")
                .arg(Theme::css(Theme::palette().surface), Theme::css(Theme::palette().fieldBorder))
                .arg(ConfigViewController::kCornerRadius));
    });
    auto* layout = new QVBoxLayout(card);
    // The one-point margin keeps the rows inside the card's one-point border.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        // Every row but the last gets a hairline, so a single-row card has none.
        rows[i]->setSeparator(i + 1 < rows.size());
        layout->addWidget(rows[i]);
    }
    return card;
}
}  // namespace

ConfigViewController::ConfigViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("ConfigViewController"));
}

ConfigViewController::~ConfigViewController() = default;

QString ConfigViewController::rowTitle(Row row) {
    switch (row) {
        case ToKeyRow:
            // The number row shows the current shareID, so its title has to be rebuilt whenever
            // the number changes.
            return tr("快递号: %1").arg(User::defaultUser()->shareID());
        case PermitRow:
            return tr("设置发送密码");
        case InviteRow:
            return tr("让朋友给您发资料");
        case ClearRow:
            return tr("清空所有消息");
        case AutostartRow:
            return tr("开机时自动启动");
        case GuideRow:
            return tr("新手引导");
        case AgreementRow:
            return tr("软件使用许可协议");
        case FeedbackRow:
            return tr("意见反馈");
        case AboutRow:
            return tr("关于OrvixParcelo");
        case RowCount:
            break;
    }
    // RowCount has no title and gets an empty string.
    return {};
}

QString ConfigViewController::rowDetail(Row row) {
    if (row == ToKeyRow) return tr("建议你修改成您方便记忆的号码");
    if (row == AutostartRow) return tr("关闭窗口后在托盘中继续接收消息");
    return QString();
}

int ConfigViewController::rowHeight(Row row) {
    return row == ToKeyRow || row == AutostartRow ? ConfigRowView::kTallHeight : ConfigRowView::kHeight;
}

int ConfigViewController::sectionOfRow(Row row) {
    // PermitRow and ToKeyRow share section 0; GuideRow through AboutRow all fall to section 4, and
    // so does RowCount.
    if (row <= PermitRow) return 0;
    if (row == InviteRow) return 1;
    if (row == ClearRow) return 2;
    if (row == AutostartRow) return 3;
    return 4;
}

void ConfigViewController::viewDidLoad() {
    setTitle(tr("设置"));
    setAttribute(Qt::WA_StyledBackground);
    Theme::styleSheet(this, [=] {
        return QString(QStringLiteral("ConfigViewController{background:%1}")
                           .arg(Theme::css(Theme::palette().groupedGround))) +
               DarkStyles::scrollBars();
    });
    QAbstractButton* back = OutcomeOverlay::barButton(QStringLiteral("back_button.png"), QStringLiteral("back_button_press.png"),
                                                      QStringLiteral("backButton"), tr("返回"));
    connect(back, &QAbstractButton::clicked, this, &ConfigViewController::onBack);
    setLeftBarButton(back);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    Theme::styleSheet(content, [=] {
        return QString(QStringLiteral("#settingsContent{background:%1}")
                           .arg(Theme::css(Theme::palette().groupedGround)));
    });
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(kSideMargin, kSectionGap, kSideMargin, kSectionGap);
    layout->setSpacing(kSectionGap);
    QList<ConfigRowView*> section;
    int currentSection = 0;
    // Rows gather in section until one belongs to a different section; the gathered rows then
    // become a card. The first row never flushes, since currentSection starts at 0. The result is
    // five cards: {ToKey, Permit}, {Invite}, {Clear}, {Autostart} and {Guide, Agreement, Feedback,
    // About}.
    for (int i = 0; i < RowCount; ++i) {
        const Row row = Row(i);
        auto* view = new ConfigRowView(rowTitle(row), rowDetail(row), rowHeight(row));
        view->setObjectName(QStringLiteral("settingsRow%1").arg(i));
        rows_[i] = view;
        if (row == AutostartRow) {
            // The row's own click is routed to the switch by addSwitch, so this row is not
            // connected to selectRow.
            SwitchButton* toggle = view->addSwitch();
            toggle->setObjectName(QStringLiteral("autostartSwitch"));
            // The state is set before toggled is connected, so loading the screen does not call
            // setAutostart.
            toggle->setChecked(Autostart::isEnabled());
            connect(toggle, &QAbstractButton::toggled, this, &ConfigViewController::setAutostart);
        } else {
            connect(view, &QAbstractButton::clicked, this, [this, row] { selectRow(row); });
        }
        if (sectionOfRow(row) != currentSection) {
            layout->addWidget(sectionCard(section));
            section.clear();
            currentSection = sectionOfRow(row);
        }
        section << view;
    }
    // The rows of the last section are still gathered when the loop ends and become the final card
    // here.
    layout->addWidget(sectionCard(section));
    // The digits a sender compares with what the send page shows before sealing to this device.
    if (const SealKeyPair* key = SealingKey::existing()) {
        auto* fingerprint = new QLabel(tr("加密指纹：%1").arg(key->fingerprint()));
        fingerprint->setObjectName(QStringLiteral("sealingFingerprint"));
        fingerprint->setToolTip(tr("发送页面显示的指纹与此相同时，资料只有这台设备能打开"));
        fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fingerprint->setWordWrap(true);
        QFont font = fingerprint->font();
        font.setPixelSize(Theme::Type::kCaption);
        fingerprint->setFont(font);
        fingerprint->setStyleSheet(QStringLiteral("color:%1").arg(Theme::css(Theme::palette().cardDetail)));
        layout->addWidget(fingerprint);
    }
    // The stretch keeps the cards at the top when the content is shorter than the viewport.
    layout->addStretch();

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsList"));
    scroll->setAccessibleName(tr("设置项"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so rows stretch to fit and no horizontal bar is
    // ever needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // The account fields may have changed on the service (a number set from another device).
    if (!User::defaultUser()->toid().isEmpty()) UpdateUserInfoOperation::sharedOperation()->startOperation();
}

void ConfigViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    setTitle(tr("设置"));
    for (int i = 0; i < RowCount; ++i) {
        // The titles are rebuilt because the number may have changed on the SetToKey screen pushed
        // from here.
        if (rows_[i]) rows_[i]->setTitle(rowTitle(Row(i)));
    }
    // The entry may have been removed by the desktop's own settings meanwhile.
    if (SwitchButton* toggle = rows_[AutostartRow] ? rows_[AutostartRow]->switchButton() : nullptr) {
        // With the switch's signals blocked, the state read back does not reach setAutostart and
        // rewrite the entry.
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(Autostart::isEnabled());
    }
}

void ConfigViewController::setAutostart(bool on) {
    OptionalError error;
    // Success returns at once; everything below handles a failed write or removal.
    if (Autostart::setEnabled(on, Autostart::currentProgram(), AppPaths::profileRoot(), &error)) return;
    if (SwitchButton* toggle = rows_[AutostartRow]->switchButton()) {
        // The switch is put back without signals; otherwise setAutostart would run again with the
        // opposite value.
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(!on);
    }
    showInWindow(new AlertView(QString(), on ? tr("无法设置开机自动启动") : tr("无法取消开机自动启动"),
                               nullptr, {tr("确定")}, 0));
    // The reason is logged only when setEnabled supplied one.
    if (error) qWarning("orvix-parcelo: %s", qPrintable(error->description));
}

void ConfigViewController::onBack() { dismissViewController(true); }

void ConfigViewController::pushScreen(ViewController* vc) {
    if (NavigationController* nav = navigationController()) nav->pushViewController(vc, true);
}

void ConfigViewController::selectRow(Row row) {
    // The pressed grey is cleared before the next screen or sheet covers the row.
    if (rows_[row]) rows_[row]->setDown(false);
    switch (row) {
    case ToKeyRow: pushScreen(new SetToKeyViewController); break;
    case PermitRow: pushScreen(new SetPermitCodeViewController); break;
    case InviteRow: {
        // This controller is the sheet's delegate, so the chosen button comes back through
        // actionSheet.
        auto* sheet = new ActionSheet(tr("让朋友把您需要的资料，直接发送到您的手机上"), this, tr("取消"),
                                      {tr("短信邀请"), tr("复制邀请信息"), tr("显示二维码")});
        sheet->showInView(window());
        break;
    }
    case ClearRow: onClearAllMessages(); break;
    case AutostartRow:
        // The autostart row's click never reaches here through the list, so this branch only
        // serves direct callers of selectRow.
        if (SwitchButton* toggle = rows_[row]->switchButton()) toggle->toggle();
        break;
    case GuideRow: onShowGuide(); break;
    case AgreementRow: pushScreen(new AppInfoViewController); break;
    case FeedbackRow: pushScreen(new FeedbackViewController); break;
    case AboutRow: pushScreen(new AboutViewController); break;
    case RowCount: break;
    }
}

// The indices follow the order of the three buttons given in selectRow; any other index does
// nothing.
void ConfigViewController::actionSheet(ActionSheet*, int buttonIndex) {
    if (buttonIndex == 0) onInviteByMessage();
    if (buttonIndex == 1) onCopyInvitation();
    if (buttonIndex == 2) onShowQRCode();
}

// --- The invitation. ---

QString ConfigViewController::invitationText() {
    User* user = User::defaultUser();
    // With a sealing key the address is the send page's own, carrying the key's fingerprint in its
    // fragment, which the browser keeps to itself and the page checks the service's key against.
    const QString address = SealingKey::existing() ? sendPageAddress() : AppConfig::webAddress();
    QString text = tr("在电脑浏览器输入下面网址即可将资料发送到我的手机。") + QLatin1Char('\n') + address +
                   QLatin1Char('\n') + tr("我的Parcelo号:%1").arg(user->shareID());
    // The password line is added only when one is set.
    if (!user->permitcode().isEmpty()) text += tr("\n发送密码:%1").arg(user->permitcode());
    return text;
}

QString ConfigViewController::sendPageAddress() {
    QUrl url(AppConfig::webAddress());
    QUrlQuery query(url);
    // Removing before adding leaves exactly one "to" item, even when the configured address
    // already carries one: "?to=old" becomes "?to=" followed by the current shareID.
    query.removeAllQueryItems(QStringLiteral("to"));
    query.addQueryItem(QStringLiteral("to"), User::defaultUser()->shareID());
    url.setQuery(query);
    if (const SealKeyPair* key = SealingKey::existing())
        url.setFragment(QStringLiteral("k=") + SealKeyPair::fingerprintDigits(key->publicKey()));
    return url.toString(QUrl::FullyEncoded);
}

void ConfigViewController::onInviteByMessage() {
    // There is no text-message composer on a desktop; the copy and the code are the ways that work.
    if (!ShareMessageHelper::canSendText()) {
        showInWindow(new AlertView(QString(), tr("无法发送短信"), nullptr, {tr("确定")}, 0));
    }
}

void ConfigViewController::onCopyInvitation() {
    QApplication::clipboard()->setText(invitationText());
    StatusBarOverlay::sharedInstance()->postImmediateMessage(tr("复制成功"), 2.0, false);
}

void ConfigViewController::onShowQRCode() {
    const QString address = sendPageAddress();
    auto* code = new QLabel;
    code->setObjectName(QStringLiteral("qrCode"));
    code->setAlignment(Qt::AlignCenter);
    // The image is drawn at twice kQRSide and marked with a pixel ratio of 2, so it shows at about
    // kQRSide points with sharp modules.
    const QImage image = QRCodeImage::encode(address, kQRSide * 2);
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(2.0);
    code->setPixmap(pixmap);
    // The label is ten points larger than the code, leaving a small margin around it inside the
    // alert.
    code->setFixedSize(kQRSide + 10, kQRSide + 10);
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(code, 0, Qt::AlignHCenter);
    auto* alert = new AlertView(tr("扫码给我发资料"), address, nullptr, {tr("确定")}, 0);
    alert->setAccessoryWidget(holder);
    showInWindow(alert);
}

// --- Clearing all messages. ---

void ConfigViewController::onClearAllMessages() {
    auto* alert = new AlertView(QString(), tr("您要清空所有消息吗？"), this, {tr("确定"), tr("取消")}, 1);
    // Keeping this alert lets alertView ignore answers from any other alert this controller
    // delegates.
    clearAlert_ = alert;
    showInWindow(alert);
}

void ConfigViewController::alertView(AlertView* alert, int buttonIndex) {
    // Only the first button of the clear alert proceeds; the pointer is dropped so a second answer
    // cannot start another clear.
    if (alert != clearAlert_ || buttonIndex != 0) return;
    clearAlert_ = nullptr;
    // Each posted turn first checks that the controller still exists, since it may have been
    // closed in between.
    QPointer<ConfigViewController> self(this);
    // The overlay is drawn first; the deleting happens in a later turn.
    MainThread::post([self] {
        if (!self) return;
        OutcomeOverlay::showWorkingFor(self, tr("操作中..."));
        MainThread::post([self] {
            if (self) self->clearAllMessagesNow();
        });
    });
}

void ConfigViewController::clearAllMessagesNow() {
    // Done only when the file says so; a store that could not be written keeps the deletions
    // pending for its next save, and the owner hears that this time it did not work.
    if (CoredataMgr::shareCoreDataMgr()->clearAllMessages())
        OutcomeOverlay::showOutcome(OutcomeOverlay::hostOf(this), QStringLiteral("right.png"),
                                    tr("操作完成!"), kClearDoneSeconds);
    else
        OutcomeOverlay::showOutcome(OutcomeOverlay::hostOf(this), QStringLiteral("wrong.png"),
                                    clearFailedText(), OutcomeOverlay::kFailureSeconds);
}

// --- The guide again. ---

void ConfigViewController::onShowGuide() {
    // A guide already showing is not stacked with a second one.
    if (guide_) return;
    QWidget* host = OutcomeOverlay::hostOf(this);
    auto* guide = new GuideViewController(0, host);
    guide->setGuideDelegate(this);
    guide_ = guide;
    // The guide covers the whole host, not just this screen.
    guide->setGeometry(0, 0, host->width(), host->height());
    guide->ensureLoaded();
    // Loading and the appearance calls bracket the fade so the guide runs its appear steps around
    // it.
    guide->beginAppearance(true, true);
    Animations::fadeIn(guide, kGuideFadeMs);
    guide->raise();
    guide->endAppearance(true, true);
}

void ConfigViewController::didGuideViewEnded() {
    if (!guide_) return;
    GuideViewController* guide = guide_;
    // guide_ is cleared first, so an end reported twice returns early. deleteLater is used because
    // the call may come from within the guide's own code.
    guide_ = nullptr;
    guide->hide();
    guide->deleteLater();
}

/*
 * Runs the first-start registration screen against the shared RegistDeviceOperation. viewDidLoad
 * builds the logo, name, tips and retry button under a full-window launch picture. It then takes
 * one of three paths: it finishes at once when the user already has a toid, waits while the
 * agreement is pending, or becomes the operation's delegate and starts the operation if none is
 * running. The operation answers through registDeviceSucceed and registDeviceFailed, which switch
 * between the trying and failed arrangements. On success and on destruction the screen detaches
 * itself, so the shared operation is not left pointing at it.
 */
#include "view/RegistDeviceViewController.h"

#include "lib/core/Check.h"
#include "model/User.h"
#include "platform/MainThread.h"
#include "protocol/ErrorCode.h"
#include "service/RegistDeviceOperation.h"
#include "view/RegistDeviceLayout.h"
#include "widgets/ImageNamed.h"

#include <QLabel>
#include <QPushButton>

using namespace RegistDeviceLayout;

RegistDeviceViewController::RegistDeviceViewController(RegistDeviceViewDelegate* owner, QWidget* parent)
    : ViewController(parent), ownerObject_(dynamic_cast<QObject*>(owner)), owner_(owner) {
    PARCELO_CHECK(ownerObject_ != nullptr, "dynamic_cast<QObject*>(owner) != nullptr");
    setObjectName(QStringLiteral("RegistDeviceViewController"));
}

RegistDeviceViewController::~RegistDeviceViewController() { detachFromOperation(); }

void RegistDeviceViewController::detachFromOperation() {
    RegistDeviceOperation* operation = RegistDeviceOperation::sharedOperation();
    // The delegate is cleared only if it is still this screen, so another screen attached later
    // keeps its place.
    if (operation->delegate() == this) operation->setDelegate(nullptr);
}

void RegistDeviceViewController::viewDidLoad() {
    setAttribute(Qt::WA_StyledBackground);
    const Theme::Palette& colours = Theme::palette();
    Theme::styleSheet(this, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(QStringLiteral("RegistDeviceViewController{background:%1}")
                           .arg(Theme::css(colours.registerGround)));
    });
    logo_ = new QLabel(this);
    logo_->setAlignment(Qt::AlignCenter);
    logo_->setPixmap(ImageNamed::pixmap(QStringLiteral("app_icon.png"), QSize(kLogoSide, kLogoSide)));
    auto* name = new QLabel(tr("<div style='font-size:%1px;font-weight:bold;color:%2'>OrvixParcelo</div>"
                               "<div style='font-size:%3px;color:%4'>文件快递</div>")
                                .arg(kNameFontPx)
                                .arg(Theme::css(colours.cardTitle))
                                .arg(kSubtitleFontPx)
                                .arg(Theme::css(colours.cardDetail)),
                            this);
    name->setObjectName(QStringLiteral("nameLabel"));
    name->setAlignment(Qt::AlignCenter);
    name->setGeometry(0, kNameY, Theme::Metrics::kWindowWidth, kNameHeight);

    tryingTip_ = new QLabel(tryingText(), this);
    tryingTip_->setObjectName(QStringLiteral("tryingTip"));
    errorTip_ = new QLabel(tr("注册失败，请检查网络后重试"), this);
    errorTip_->setObjectName(QStringLiteral("errorTip"));
    for (QLabel* tip : {tryingTip_, errorTip_}) {
        tip->setAlignment(Qt::AlignCenter);
        tip->setWordWrap(true);
    }
    Theme::styleSheet(tryingTip_, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(
            QStringLiteral("color:%1;font-size:%2px").arg(Theme::css(colours.cardNote)).arg(kTipFontPx));
    });
    Theme::styleSheet(errorTip_, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(
            QStringLiteral("color:%1;font-size:%2px").arg(Theme::css(colours.error)).arg(kTipFontPx));
    });
    retryButton_ = new QPushButton(tr("重试"), this);
    retryButton_->setObjectName(QStringLiteral("retryButton"));
    retryButton_->setCursor(Qt::PointingHandCursor);
    Theme::styleSheet(retryButton_, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(
            QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:%3px;font-size:%4px}"
                           "QPushButton:pressed{background:%5}")
                .arg(Theme::css(colours.accent), Theme::css(colours.textOnDark))
                .arg(kRetryRadius)
                .arg(kRetryFontPx)
                .arg(Theme::css(colours.accentPressed)));
    });
    connect(retryButton_, &QPushButton::clicked, this, &RegistDeviceViewController::onRetry);
    // The layout's first arrangement: the launch picture over everything, the tip waiting.
    retryButton_->hide();
    errorTip_->hide();
    launchImage_ = new QLabel(this);
    launchImage_->setObjectName(QStringLiteral("launchImage"));
    launchImage_->setPixmap(ImageNamed::pixmap(
        QStringLiteral("Default.png"), QSize(Theme::Metrics::kWindowWidth, Theme::Metrics::kWindowHeight)));
    // Called with null to place the parts now that they exist; resizeEvent then skips the base
    // class call.
    resizeEvent(nullptr);

    if (!User::defaultUser()->toid().isEmpty()) {
        // Already registered (perhaps while the guide was showing): straight on.
        MainThread::postTo(this, [this] { registDeviceSucceed(); });
        return;
    }
    // Past this point the launch picture is hidden; only the already-registered path keeps it up.
    hideDefaultView();
    if (agreementPending_) {
        // Nothing goes to the service before the owner agreed: the agreement promises as much.
        changeViewToTrying();
        tryingTip_->setText(agreementWaitText());
        return;
    }
    RegistDeviceOperation* operation = RegistDeviceOperation::sharedOperation();
    // A new run starts only when none is running and fetchTTLOperation() yields nothing, so a
    // registration started earlier is joined rather than repeated.
    if (!operation->isRunning() && !operation->fetchTTLOperation()) retry();
    operation->setDelegate(this);
    changeViewToTrying();
}

void RegistDeviceViewController::agreementAccepted() {
    if (!agreementPending_) return;
    agreementPending_ = false;
    if (!tryingTip_) return;  // not loaded yet: loading starts it
    // Registration may have finished while the agreement was pending; success is then posted just
    // as in viewDidLoad.
    if (!User::defaultUser()->toid().isEmpty()) {
        MainThread::postTo(this, [this] { registDeviceSucceed(); });
        return;
    }
    tryingTip_->setText(tryingText());
    changeViewToTrying();
    retry();
}

void RegistDeviceViewController::resizeEvent(QResizeEvent* event) {
    if (event) ViewController::resizeEvent(event);
    // Before viewDidLoad has built the parts there is nothing to place.
    if (!tryingTip_) return;
    const int w = width();
    // Each part is centred horizontally; in a 320-wide window, for example, the 260-wide tips
    // start at x 30. The launch picture covers the whole screen.
    logo_->setGeometry((w - kLogoSide) / 2, kLogoY, kLogoSide, kLogoSide);
    tryingTip_->setGeometry((w - kTipWidth) / 2, kTipY, kTipWidth, kTipHeight);
    errorTip_->setGeometry((w - kTipWidth) / 2, kTipY, kTipWidth, kTipHeight);
    retryButton_->setGeometry((w - kRetryWidth) / 2, kTipY + kRetryGap, kRetryWidth, kRetryHeight);
    launchImage_->setGeometry(rect());
}

void RegistDeviceViewController::retry() {
    RegistDeviceOperation* operation = RegistDeviceOperation::sharedOperation();
    operation->setDelegate(this);
    if (!operation->isRunning() && !operation->fetchTTLOperation()) operation->asynStartOperation();
}

void RegistDeviceViewController::onRetry() {
    // Any attempt still under way is stopped first, so retry() can start a fresh one.
    RegistDeviceOperation::sharedOperation()->stopOperation();
    changeViewToTrying();
    retry();
}

void RegistDeviceViewController::hideDefaultView() {
    if (launchImage_) launchImage_->hide();
}

void RegistDeviceViewController::changeViewToTrying() {
    retryButton_->hide();
    tryingTip_->show();
    errorTip_->hide();
}

void RegistDeviceViewController::changeViewToFailed() {
    tryingTip_->hide();
    errorTip_->show();
    retryButton_->show();
}

void RegistDeviceViewController::registDeviceFailed(const OptionalError& error) {
    // The failure reason from ErrorCode replaces the generic text shown until then.
    errorTip_->setText(tr("注册失败：%1").arg(ErrorCode::errorMsg(error)));
    changeViewToFailed();
}

void RegistDeviceViewController::registDeviceSucceed() {
    detachFromOperation();
    // The user record is saved before the owner is told.
    User::defaultUser()->saveUpdate();
    // owner_ is called only while ownerObject_, the same object, is still alive.
    if (ownerObject_ && owner_) owner_->registeDeviceSucceed();
}

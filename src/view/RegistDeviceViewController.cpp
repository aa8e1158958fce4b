#include "view/RegistDeviceViewController.h"

#include "lib/core/Check.h"
#include "model/User.h"
#include "platform/MainThread.h"
#include "protocol/ErrorCode.h"
#include "service/RegistDeviceOperation.h"
#include "widgets/ImageNamed.h"

#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kTipWidth = 260, kTipY = 330, kRetryWidth = 140, kRetryHeight = 40;
}

RegistDeviceViewController::RegistDeviceViewController(RegistDeviceViewDelegate* owner, QWidget* parent)
    : ViewController(parent), ownerObject_(dynamic_cast<QObject*>(owner)), owner_(owner) {
    PARCELO_CHECK(ownerObject_ != nullptr, "dynamic_cast<QObject*>(owner) != nullptr");
    setObjectName(QStringLiteral("RegistDeviceViewController"));
}

RegistDeviceViewController::~RegistDeviceViewController() { detachFromOperation(); }

void RegistDeviceViewController::detachFromOperation() {
    RegistDeviceOperation* operation = RegistDeviceOperation::sharedOperation();
    if (operation->delegate() == this) operation->setDelegate(nullptr);
}

void RegistDeviceViewController::viewDidLoad() {
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("RegistDeviceViewController{background:#f4f6f8}"));
    logo_ = new QLabel(this);
    logo_->setAlignment(Qt::AlignCenter);
    logo_->setPixmap(ImageNamed::pixmap(QStringLiteral("app_icon.png"), QSize(96, 96)));
    auto* name = new QLabel(QStringLiteral("<div style='font-size:22px;font-weight:bold;color:#2b3138'>OrvixParcelo</div>"
                                           "<div style='font-size:14px;color:#8a9099'>文件快递</div>"), this);
    name->setObjectName(QStringLiteral("nameLabel"));
    name->setAlignment(Qt::AlignCenter);
    name->setGeometry(0, 250, 320, 60);

    tryingTip_ = new QLabel(QStringLiteral("正在为您注册快递号，请稍候..."), this);
    tryingTip_->setObjectName(QStringLiteral("tryingTip"));
    errorTip_ = new QLabel(QStringLiteral("注册失败，请检查网络后重试"), this);
    errorTip_->setObjectName(QStringLiteral("errorTip"));
    for (QLabel* tip : {tryingTip_, errorTip_}) {
        tip->setAlignment(Qt::AlignCenter);
        tip->setWordWrap(true);
    }
    tryingTip_->setStyleSheet(QStringLiteral("color:#5f6670;font-size:15px"));
    errorTip_->setStyleSheet(QStringLiteral("color:#d84343;font-size:15px"));
    retryButton_ = new QPushButton(QStringLiteral("重试"), this);
    retryButton_->setObjectName(QStringLiteral("retryButton"));
    retryButton_->setCursor(Qt::PointingHandCursor);
    retryButton_->setStyleSheet(QStringLiteral("QPushButton{background:#1e88e5;color:white;border:none;border-radius:8px;font-size:16px}"
                                               "QPushButton:pressed{background:#1565c0}"));
    connect(retryButton_, &QPushButton::clicked, this, &RegistDeviceViewController::onRetry);
    // The layout's first arrangement: the launch picture over everything, the tip waiting.
    retryButton_->hide();
    errorTip_->hide();
    launchImage_ = new QLabel(this);
    launchImage_->setObjectName(QStringLiteral("launchImage"));
    launchImage_->setPixmap(ImageNamed::pixmap(QStringLiteral("Default.png"), QSize(320, 568)));
    resizeEvent(nullptr);

    if (!User::defaultUser()->toid().isEmpty()) {
        // Already registered (perhaps while the guide was showing): straight on.
        MainThread::postTo(this, [this] { registDeviceSucceed(); });
        return;
    }
    RegistDeviceOperation* operation = RegistDeviceOperation::sharedOperation();
    if (!operation->isRunning() && !operation->fetchTTLOperation()) retry();
    operation->setDelegate(this);
    hideDefaultView();
    changeViewToTrying();
}

void RegistDeviceViewController::resizeEvent(QResizeEvent* event) {
    if (event) ViewController::resizeEvent(event);
    if (!tryingTip_) return;
    const int w = width();
    logo_->setGeometry((w - 96) / 2, 140, 96, 96);
    tryingTip_->setGeometry((w - kTipWidth) / 2, kTipY, kTipWidth, 44);
    errorTip_->setGeometry((w - kTipWidth) / 2, kTipY, kTipWidth, 44);
    retryButton_->setGeometry((w - kRetryWidth) / 2, kTipY + 60, kRetryWidth, kRetryHeight);
    launchImage_->setGeometry(rect());
}

void RegistDeviceViewController::retry() {
    RegistDeviceOperation* operation = RegistDeviceOperation::sharedOperation();
    operation->setDelegate(this);
    if (!operation->isRunning() && !operation->fetchTTLOperation()) operation->asynStartOperation();
}

void RegistDeviceViewController::onRetry() {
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
    errorTip_->setText(QStringLiteral("注册失败：%1").arg(ErrorCode::errorMsg(error)));
    changeViewToFailed();
}

void RegistDeviceViewController::registDeviceSucceed() {
    detachFromOperation();
    User::defaultUser()->saveUpdate();
    if (ownerObject_ && owner_) owner_->registeDeviceSucceed();
}

#include "view/Settings/AboutViewController.h"

#include "platform/AppInfo.h"
#include "widgets/OutcomeOverlay.h"
#include "widgets/ImageNamed.h"
#include "widgets/NavigationController.h"
#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

AboutViewController::AboutViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("AboutViewController"));
}

QString AboutViewController::versionText() {
    return QStringLiteral("%1 (%2)").arg(AppInfo::shortVersion(), AppInfo::bundleVersion());
}

void AboutViewController::viewDidLoad() {
    setTitle(QStringLiteral("关于OrvixParcelo"));
    setAttribute(Qt::WA_StyledBackground);
    const Theme::Palette& colours = Theme::palette();
    setStyleSheet(
        QStringLiteral("AboutViewController{background:%1}").arg(Theme::css(colours.groupedGround)));
    OutcomeOverlay::installPopButton(this, QStringLiteral("back_button.png"), QStringLiteral("back_button_press.png"));

    auto* icon = new QLabel;
    icon->setPixmap(ImageNamed::pixmap(QStringLiteral("app_icon.png"), QSize(kIconSide, kIconSide)));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(AppInfo::displayName());
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("QLabel{font-size:%1px;font-weight:bold;color:%2}")
                            .arg(Theme::Type::kTitle2)
                            .arg(Theme::css(colours.text)));
    versionLabel_ = new QLabel(versionText());
    versionLabel_->setObjectName(QStringLiteral("versionLabel"));
    versionLabel_->setAlignment(Qt::AlignCenter);
    versionLabel_->setStyleSheet(QStringLiteral("QLabel{font-size:%1px;color:%2}")
                                     .arg(Theme::Type::kBody)
                                     .arg(Theme::css(colours.textSecondary)));
    auto* note = new QLabel(QStringLiteral("在电脑浏览器上把文件和消息发送到手机"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("QLabel{font-size:%1px;color:%2}")
                            .arg(Theme::Type::kFootnote)
                            .arg(Theme::css(colours.textTertiary)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, kTop, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(versionLabel_);
    layout->addWidget(note);
    layout->addStretch();
}

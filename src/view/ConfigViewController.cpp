/*
 * Builds a settings screen that for now shows only the user's share ID and the application's short
 * and bundle versions, in one rich-text card, with a Done button on the left of the bar that
 * dismisses the screen.
 */
#include "view/ConfigViewController.h"

#include "model/User.h"
#include "platform/AppInfo.h"
#include "widgets/CustomNavigationBar.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

ConfigViewController::ConfigViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("ConfigViewController"));
}

void ConfigViewController::viewDidLoad() {
    setTitle(QStringLiteral("设置"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("ConfigViewController{background:#eceff2}"));
    auto* done = CustomNavigationBar::textButton(QStringLiteral("完成"));
    done->setObjectName(QStringLiteral("doneButton"));
    connect(done, &QAbstractButton::clicked, this, [this] { dismissViewController(true); });
    setLeftBarButton(done);

    auto* card = new QLabel(this);
    card->setObjectName(QStringLiteral("settingsInfo"));
    card->setWordWrap(true);
    card->setTextFormat(Qt::RichText);
    card->setStyleSheet(QStringLiteral("QLabel{background:white;border-radius:8px;padding:16px;color:#404850;font-size:15px}"));
    // The share ID is HTML-escaped because the card renders rich text, while the version strings
    // go in as they are: %1 takes the ID, %2 the short version and %3 the bundle version.
    card->setText(QStringLiteral("<b style='font-size:16px'>快递号</b><br>%1<br><br>"
                                 "<b style='font-size:16px'>版本</b><br>%2 (%3)<br><br>"
                                 "<span style='color:#8a9099;font-size:13px'>个性快递号、发送密码、意见反馈等设置即将在这里提供；"
                                 "目前可用命令行 parcelo set-number / set-password 设置。</span>")
                      .arg(User::defaultUser()->shareID().toHtmlEscaped(), AppInfo::shortVersion(), AppInfo::bundleVersion()));
    // The 12/16 margins and the trailing stretch keep the card at its natural height at the top of
    // the screen instead of stretching it over the whole view.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 16, 12, 16);
    layout->addWidget(card);
    layout->addStretch();
}

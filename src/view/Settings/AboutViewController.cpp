/*
 * Builds the About screen: a vertical column with the app icon, display name, version line, a
 * short note and a table of the message list's keyboard shortcuts, plus a back button on the
 * navigation bar. keys() and versionText() are static, so their texts can be built without a
 * screen. viewDidLoad turns the pairs from keys() into rich-text table rows.
 */
#include "view/Settings/AboutViewController.h"

#include "platform/AppInfo.h"
#include "view/MessageView/MessageListViewController.h"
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

QList<std::pair<QString, QString>> AboutViewController::keys() {
    // NativeText names each key the way the platform displays it, so the table matches the menus.
    auto name = [](const QKeySequence& key) { return key.toString(QKeySequence::NativeText); };
    // Each pair is the key's display name and what it does; the order here is the order of the
    // rows.
    return {
        {name(MessageListViewController::refreshKey()), tr("刷新消息")},
        {name(MessageListViewController::settingsKey()), tr("打开设置")},
        {name(MessageListViewController::sendPhotoKey()), tr("发送照片")},
        {name(QKeySequence(QKeySequence::Copy)), tr("复制当前消息")},
        {name(QKeySequence(Qt::Key_Delete)), tr("删除当前消息")},
        {name(QKeySequence(Qt::Key_Enter)), tr("打开或下载当前消息")},
        {name(QKeySequence(Qt::Key_Escape)), tr("返回或取消")},
    };
}

QString AboutViewController::versionText() {
    // Both values go into one arg call, which fills the placeholders in a single pass; a % inside
    // the first value is not read as a placeholder. For example, 1.2 and 45 give "1.2 (45)".
    return QStringLiteral("%1 (%2)").arg(AppInfo::shortVersion(), AppInfo::bundleVersion());
}

void AboutViewController::viewDidLoad() {
    setTitle(tr("关于OrvixParcelo"));
    setAttribute(Qt::WA_StyledBackground);
    // The colour is looked up inside the function each time it runs, not captured once.
    Theme::styleSheet(this, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(
            QStringLiteral("AboutViewController{background:%1}").arg(Theme::css(colours.groupedGround)));
    });
    OutcomeOverlay::installPopButton(this, QStringLiteral("back_button.png"), QStringLiteral("back_button_press.png"));

    auto* icon = new QLabel;
    icon->setPixmap(ImageNamed::pixmap(QStringLiteral("app_icon.png"), QSize(kIconSide, kIconSide)));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(AppInfo::displayName());
    name->setAlignment(Qt::AlignCenter);
    Theme::styleSheet(name, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(QStringLiteral("QLabel{font-size:%1px;font-weight:bold;color:%2}")
                           .arg(Theme::Type::kTitle2)
                           .arg(Theme::css(colours.text)));
    });
    versionLabel_ = new QLabel(versionText());
    versionLabel_->setObjectName(QStringLiteral("versionLabel"));
    versionLabel_->setAlignment(Qt::AlignCenter);
    Theme::styleSheet(versionLabel_, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(QStringLiteral("QLabel{font-size:%1px;color:%2}")
                           .arg(Theme::Type::kBody)
                           .arg(Theme::css(colours.textSecondary)));
    });
    auto* note = new QLabel(tr("在电脑浏览器上把文件和消息发送到手机"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    Theme::styleSheet(note, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(QStringLiteral("QLabel{font-size:%1px;color:%2}")
                           .arg(Theme::Type::kFootnote)
                           .arg(Theme::css(colours.textTertiary)));
    });
    QString rows;
    for (const auto& [key, action] : keys())
        rows += QStringLiteral("<tr><td align=right style='padding-right:10px'>%1</td><td>%2</td></tr>")
                    .arg(key.toHtmlEscaped(), action.toHtmlEscaped());
    keysLabel_ = new QLabel(
        tr("<p align=center style='margin-bottom:4px'>快捷键</p><table align=center>%1</table>").arg(rows));
    keysLabel_->setObjectName(QStringLiteral("keysLabel"));
    // RichText is forced so the table is always rendered rather than left to Qt's guess at the
    // format.
    keysLabel_->setTextFormat(Qt::RichText);
    Theme::styleSheet(keysLabel_, [=] {
        const Theme::Palette& colours = Theme::palette();
        return QString(QStringLiteral("QLabel{font-size:%1px;color:%2}")
                           .arg(Theme::Type::kFootnote)
                           .arg(Theme::css(colours.textTertiary)));
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, kTop, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(versionLabel_);
    layout->addWidget(note);
    layout->addSpacing(8);
    layout->addWidget(keysLabel_);
    // The trailing stretch keeps the column packed at the top however tall the window is.
    layout->addStretch();
}

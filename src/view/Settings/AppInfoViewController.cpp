/*
 * Shows the license agreement: a frameless text browser filled from the localized :/appInfo.htm
 * resource, with links opening externally and a back button installed on the navigation bar.
 */
#include "view/Settings/AppInfoViewController.h"

#include <QAbstractButton>
#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "widgets/DarkStyles.h"
#include "widgets/ImageNamed.h"
#include "widgets/NavigationController.h"
#include "widgets/OutcomeOverlay.h"
#include "widgets/Theme.h"

AppInfoViewController::AppInfoViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("AppInfoViewController"));
}

void AppInfoViewController::viewDidLoad() {
    setTitle(tr("软件使用许可协议"));
    OutcomeOverlay::installPopButton(this, QStringLiteral("back_button.png"), QStringLiteral("back_button_press.png"));
    document_ = new QTextBrowser(this);
    document_->setObjectName(QStringLiteral("agreementDocument"));
    document_->setFrameShape(QFrame::NoFrame);
    document_->setOpenExternalLinks(true);
    QFile file(ImageNamed::localized(QStringLiteral(":/appInfo.htm")));
    // If the resource cannot be opened, the document is given an empty string. The browser's
    // background uses the light theme's surface colour whatever theme is current.
    DarkStyles::followDocument(
        document_, file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString(),
        QStringLiteral("QTextBrowser{background:%1;padding:8px}").arg(Theme::css(Theme::light().surface)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(document_);
}

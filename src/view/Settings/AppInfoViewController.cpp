#include "view/Settings/AppInfoViewController.h"

#include "widgets/OutcomeOverlay.h"
#include "widgets/NavigationController.h"
#include "widgets/Theme.h"

#include <QAbstractButton>
#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

AppInfoViewController::AppInfoViewController(QWidget* parent) : ViewController(parent) {
    setObjectName(QStringLiteral("AppInfoViewController"));
}

void AppInfoViewController::viewDidLoad() {
    setTitle(QStringLiteral("软件使用许可协议"));
    OutcomeOverlay::installPopButton(this, QStringLiteral("back_button.png"), QStringLiteral("back_button_press.png"));
    document_ = new QTextBrowser(this);
    document_->setObjectName(QStringLiteral("agreementDocument"));
    document_->setFrameShape(QFrame::NoFrame);
    document_->setOpenExternalLinks(true);
    Theme::styleSheet(document_, [=] {
        return QString(QStringLiteral("QTextBrowser{background:%1;padding:8px}").arg(Theme::css(Theme::palette().surface)));
    });
    QFile file(QStringLiteral(":/appInfo.htm"));
    if (file.open(QIODevice::ReadOnly)) document_->setHtml(QString::fromUtf8(file.readAll()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(document_);
}

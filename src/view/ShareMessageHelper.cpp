#include "view/ShareMessageHelper.h"

#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/VxMessage.h"
#include "platform/AppPaths.h"
#include "platform/BackgroundWork.h"
#include "platform/DesktopLauncher.h"
#include "widgets/ShowInWindow.h"
#include "widgets/AlertView.h"
#include "widgets/ProgressOverlay.h"

#include <QDir>
#include <QFile>

namespace {
QString& mailProgram() {
    static QString program = QStringLiteral("xdg-email");
    return program;
}
}  // namespace

ShareMessageHelper* ShareMessageHelper::shareInstance() {
    static ShareMessageHelper* instance = new ShareMessageHelper;
    return instance;
}

void ShareMessageHelper::setMailProgram(const QString& program) { mailProgram() = program; }

bool ShareMessageHelper::canSendMail() { return DesktopLauncher::available(mailProgram()); }

void ShareMessageHelper::showNoMailAlert() {
    showInWindow(new AlertView(tr("提示"), tr("请配置您的邮箱"), nullptr, {tr("确定")}, 0));
}

void ShareMessageHelper::showCopyFailedAlert() {
    showInWindow(new AlertView(tr("提示"), copyFailedText(), nullptr, {tr("确定")}, 0));
}

bool ShareMessageHelper::smsMsgContent(VxMessage*, QWidget*) {
    showInWindow(new AlertView(QString(), tr("无法发送短信"), nullptr, {tr("确定")}, 0));
    return false;
}

bool ShareMessageHelper::runMailProgram(const QStringList& arguments, QWidget* presenting) {
    if (!canSendMail()) {
        showNoMailAlert();
        return false;
    }
    presenting_ = presenting;
    // xdg-email answers non-zero when no mail program is configured; only then is the owner told.
    DesktopLauncher::run(mailProgram(), arguments, this, [this] {
        presenting_ = nullptr;
        showNoMailAlert();
    });
    return true;
}

bool ShareMessageHelper::emailMsgContent(VxMessage* msg, QWidget* presenting) {
    if (!msg) {
        showNoMailAlert();
        return false;
    }
    return runMailProgram({QStringLiteral("--utf8"), QStringLiteral("--subject"), mailSubject(), QStringLiteral("--body"), msg->shareContent()},
                          presenting);
}

QString ShareMessageHelper::attachmentMailSubject(const QString& fileName) {
    return tr("OrvixParcelo分享文件：“%1”").arg(fileName);
}

QString ShareMessageHelper::attachmentMailBody(const QString& fileName, const QString& shareUrl) {
    // xdg-email hands the mail program plain text, so the address stands as it is rather than
    // inside a link element.
    return tr("HI，\n我通过OrvixParcelo给你分享了文件：“%1”\n文件查看地址： %2 \n").arg(fileName, shareUrl);
}

QStringList ShareMessageHelper::attachmentMailArguments(const QString& fileName, const QString& shareUrl, const QString& attachPath) {
    return {QStringLiteral("--utf8"), QStringLiteral("--subject"), attachmentMailSubject(fileName), QStringLiteral("--body"),
            attachmentMailBody(fileName, shareUrl), QStringLiteral("--attach"), attachPath};
}

bool ShareMessageHelper::emailMsg(VxMessage* msg, QWidget* presenting) {
    Enclosure* file = msg ? msg->enclosure() : nullptr;
    if (!file || !file->isDownloaded() || !canSendMail()) {
        showNoMailAlert();
        return false;
    }
    // The mail program names the attachment after the file, so it gets a copy under its real title in
    // a folder of its own inside our temporary directory.
    const QString folder = PathMgr::mailCopyFolder(msg->msgID());
    const QString attachPath = QDir(folder).filePath(PathMgr::safeFileName(file->fileName()));
    if (folder.isEmpty() || !AppPaths::makePrivateDirectory(folder)) {
        showCopyFailedAlert();
        return false;
    }
    const QString source = file->absuloteLocalPath();
    const QStringList arguments = attachmentMailArguments(file->fileName(), file->shareUrl(), attachPath);
    // A big attachment takes a while to copy: a pool thread does it behind a spinner over the screen
    // that asked, and the mail program starts when the copy is whole.
    QPointer<ProgressOverlay> copying;
    if (presenting) {
        copying = ProgressOverlay::showHUDAddedTo(presenting, false);
        copying->setObjectName(QStringLiteral("mailCopyOverlay"));
        copying->setLabelText(tr("正在准备附件..."));
    }
    QPointer<QWidget> screen(presenting);
    BackgroundWork::run(
        this,
        [source, attachPath] {
            QFile::remove(attachPath);
            if (QFile::copy(source, attachPath)) return true;
            // A half-written copy must not be handed to anybody later.
            QFile::remove(attachPath);
            return false;
        },
        [this, copying, screen, arguments](bool copied) {
            if (copying) copying->hide(false);
            if (!copied) {
                showCopyFailedAlert();
                return;
            }
            runMailProgram(arguments, screen);
        });
    return true;
}

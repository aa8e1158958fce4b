#include "view/ShareMessageHelper.h"

#include "model/VxMessage.h"
#include "view/ShowInWindow.h"
#include "widgets/AlertView.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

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

bool ShareMessageHelper::canSendMail() { return !QStandardPaths::findExecutable(mailProgram()).isEmpty() || QFileInfo::exists(mailProgram()); }

void ShareMessageHelper::showNoMailAlert() {
    showInWindow(new AlertView(QStringLiteral("提示"), QStringLiteral("请配置您的邮箱"), nullptr, {QStringLiteral("确定")}, 0));
}

bool ShareMessageHelper::smsMsgContent(VxMessage*, QWidget*) {
    showInWindow(new AlertView(QString(), QStringLiteral("无法发送短信"), nullptr, {QStringLiteral("确定")}, 0));
    return false;
}

bool ShareMessageHelper::emailMsgContent(VxMessage* msg, QWidget* presenting) {
    if (!msg || !canSendMail()) {
        showNoMailAlert();
        return false;
    }
    presenting_ = presenting;
    auto* process = new QProcess(this);
    // xdg-email answers non-zero when no mail program is configured; only then is the owner told.
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        presenting_ = nullptr;
        if (status != QProcess::NormalExit || exitCode != 0) showNoMailAlert();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        presenting_ = nullptr;
        showNoMailAlert();
    });
    process->start(mailProgram(), {QStringLiteral("--utf8"), QStringLiteral("--subject"), mailSubject(),
                                   QStringLiteral("--body"), msg->shareContent()});
    return true;
}

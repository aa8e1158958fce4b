/*
 * Opens a message's attachment with the desktop's handler for its file, and shows an alert when
 * the desktop cannot open it. A picture that is not yet downloaded is fetched first and opened
 * once its local path changes to a downloaded one. Any other file opens only if it is already
 * downloaded.
 */
#include "view/AttachmentOpener.h"

#include "model/Enclosure.h"
#include "model/VxMessage.h"
#include "view/ShowInWindow.h"
#include "widgets/AlertView.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

namespace {

void showWithDesktop(const QString& path) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        showInWindow(new AlertView(QStringLiteral("无法打开"), QStringLiteral("此文件无法被其他应用程序打开。"), nullptr,
                                   {QStringLiteral("确定")}, 0));
    }
}

}  // namespace

void AttachmentOpener::openImage(VxMessage* msg) {
    Enclosure* enclosure = msg ? msg->enclosure() : nullptr;
    if (!enclosure) return;
    if (enclosure->isDownloaded()) {
        showWithDesktop(enclosure->absuloteLocalPath());
        return;
    }
    // Open the picture once its download lands; a failed or cancelled download opens nothing.
    QPointer<Enclosure> guard(enclosure);
    // The connection lives in a shared pointer that the lambda captures, so the lambda can
    // disconnect itself after its first successful open and later path changes open nothing more.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(enclosure, &Enclosure::localPathChanged, enclosure, [guard, connection] {
        if (!guard || !guard->isDownloaded()) return;
        QObject::disconnect(*connection);
        showWithDesktop(guard->absuloteLocalPath());
    });
    enclosure->startDownloadEnclosure();
}

void AttachmentOpener::openFile(VxMessage* msg) {
    Enclosure* enclosure = msg ? msg->enclosure() : nullptr;
    if (enclosure && enclosure->isDownloaded()) showWithDesktop(enclosure->absuloteLocalPath());
}

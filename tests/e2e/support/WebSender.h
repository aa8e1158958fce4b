#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

// What the web page does to send to a number without a send password: the file, when `fileName`
// is not null, to /api/upload, then the message to /api/send, on the service at 127.0.0.1:`port`.
struct WebSent {
    int64_t msgID = 0;  // 0: refused or unreachable
    std::string receipt;
};
WebSent sendFromWeb(int port, const QString& toid, const QString& content, const QString& fileName = QString(),
                    const QByteArray& data = QByteArray());
// What the page does for a sealed file: the encrypted bytes to /api/upload, then a sealed message
// naming them with their envelope (base64, sealed to the device).
WebSent sendSealedFileFromWeb(int port, const QString& toid, const QByteArray& encrypted, const QByteArray& envelope);

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "lib/json/JsonValue.h"
#include "support/ServiceProcess.h"

// The reference service started by ServiceProcess, with what the web side does to it.
class ReferenceServiceProcess : public ServiceProcess {
public:
    using ServiceProcess::ServiceProcess;

    // The web side: the photos shown for a number and password ("photos" of /api/photos).
    JsonValue photos(const QString& toid, const QString& password) const;
    // The web side sends a message with a file to `toid`; answers the message id, 0 on failure.
    int64_t sendFile(const QString& toid, const QString& content, const QString& fileName, const QByteArray& data) const;
    // The web side sends a text to `toid`; answers the message id, 0 on failure.
    int64_t sendText(const QString& toid, const QString& content) const;
    // GET of an address the service handed out; empty unless it answered 200.
    QByteArray get(const QString& url) const;
};

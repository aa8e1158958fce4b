#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The upload host's answer to a file upload: where the file now lives and the hash the commit
// names it by.
struct UploadReply {
    QString filehash;
    QString fileurl;

    // Deciphers and reads an upload reply body. Only the hash decides: the reply's error fields are
    // not consulted, and a reply without a non-empty hash (which could never be committed) is
    // nothing.
    static std::optional<UploadReply> decode(const QByteArray& body);
};

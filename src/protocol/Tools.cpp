#include "protocol/Tools.h"

#include <QByteArray>
#include <QCryptographicHash>

QString Tools::MD5Encode(const QString& text) {
    // Qt prints the digest in lower case already, which is what upper-case printing followed by
    // lower-casing the whole text gives.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString Tools::filterCharacterForUrlParam(const QString& text) {
    // QByteArray::toPercentEncoding leaves exactly the unreserved set (ASCII letters, digits,
    // "-", ".", "_", "~") alone and prints upper-case hexadecimal digits.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

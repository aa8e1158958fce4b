/*
 * Reads the configured CA file's PEM certificates anew on each call; problem() keeps only the
 * message and apply() only the certificates.
 */
#include "platform/TlsTrust.h"

#include "platform/AppConfig.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {
// problem is written only on failure; otherwise the caller's text is left as it was.
QList<QSslCertificate> certificatesOf(const QString& path, QString* problem) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("the CA file '%1' cannot be read: %2").arg(path, file.errorString());
        return {};
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // A file that reads but holds no PEM certificate yields an empty list and a message, the same
    // as an unreadable one.
    if (certificates.isEmpty()) *problem = QStringLiteral("the CA file '%1' holds no PEM certificate").arg(path);
    return certificates;
}
}  // namespace

QString TlsTrust::problem() {
    const QString path = AppConfig::caFile();
    if (path.isEmpty()) return QString();
    QString problem;
    certificatesOf(path, &problem);
    return problem;
}

void TlsTrust::apply() {
    const QString path = AppConfig::caFile();
    if (path.isEmpty()) return;
    QString ignored;
    const QList<QSslCertificate> certificates = certificatesOf(path, &ignored);
    // An unreadable or empty CA file leaves Qt's default configuration untouched; problem()
    // reports why.
    if (certificates.isEmpty()) return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Named in full: adding authorities switches off Qt's loading of the system's on demand.
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "lib/core/Error.h"

// The device's X25519 key pair for sealed messages: the page seals texts and file envelopes to the
// public key (crypto_box_seal), only the secret key opens them. Kept in the profile as one file of
// mode 0600, the 32 bytes of the public key followed by the 32 of the secret key; the secret key
// never leaves that file and this object.
class SealKeyPair {
public:
    static constexpr int kPublicKeyBytes = 32;
    static constexpr int kSecretKeyBytes = 32;
    static constexpr int kSealBytes = 48;  // what crypto_box_seal adds to a message
    static constexpr const char* kFileName = "sealing.key";
    static inline const QString& kErrorDomain = kSealingErrorDomain;

    // Readies libsodium once per process; a library that cannot start is a fatal fault.
    static void initLibrary();

    // A fresh pair from the system's generator.
    static SealKeyPair generate();
    // The pair in `path`, made there (mode 0600) when the file does not exist. A file that exists
    // but is not a pair (wrong length, a public key that is not the secret key's) is an error and
    // stays as it is: it may be the only way to open what was sealed to it.
    static std::optional<SealKeyPair> loadOrCreate(const QString& path, Error* error);

    const QByteArray& publicKey() const { return public_; }
    QByteArray publicKeyBase64() const;
    // The public key's fingerprint, six groups of five digits separated by spaces.
    QString fingerprint() const { return fingerprintOf(public_); }
    // Of any 32-byte public key: BLAKE2b-256 of the key, its first 30 bytes in six groups of
    // five, each a big-endian 40-bit number modulo 100000 written as five digits.
    static QString fingerprintOf(const QByteArray& publicKey);
    // The same thirty digits without spaces, as a link's fragment carries them (`#k=`).
    static QString fingerprintDigits(const QByteArray& publicKey);

    // Opens what crypto_box_seal sealed to this pair; nothing when it does not open.
    std::optional<QByteArray> open(const QByteArray& sealed) const;
    // Seals `message` to `publicKey` (the page's side; the tests play it).
    static QByteArray seal(const QByteArray& message, const QByteArray& publicKey);

private:
    SealKeyPair(QByteArray publicKey, QByteArray secretKey);
    QByteArray public_;
    QByteArray secret_;
};

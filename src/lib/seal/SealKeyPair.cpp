/*
 * Keeps the device's sealing key pair. loadOrCreate either generates a pair and writes it with
 * writeKeyFile, or reads the 64-byte file back and checks that its public half derives from its
 * secret half. Entry points that use libsodium call initLibrary first. open is the exception: it
 * runs on an object that only generate or loadOrCreate can make, and both have already called it.
 * The same public key yields the thirty-digit fingerprint, and open and seal are the two ends of
 * crypto_box_seal.
 */
#include "SealKeyPair.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "SealBase64.h"
#include "lib/core/Check.h"

namespace {

const unsigned char* bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}
unsigned char* bytes(QByteArray& a) {
    return reinterpret_cast<unsigned char*>(a.data());
}

Error keyError(const QString& text) {
    return Error{SealKeyPair::kErrorDomain, 1, text};
}

// Written beside the final name and renamed into place, so a crash never leaves half a key.
bool writeKeyFile(const QString& path, const QByteArray& content, QString* why) {
    // A ".new" left over from an earlier crash is unlinked first, because O_EXCL would refuse to
    // create it. O_EXCL with mode 0600 makes the file new and owner-only from its first byte.
    const QByteArray partial = QFile::encodeName(path + QStringLiteral(".new"));
    ::unlink(partial.constData());
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A short write counts as a failure. fsync makes the bytes durable before rename points the
    // final name at them, so after a crash the name holds either no file or the whole pair.
    bool ok = ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    if (ok) ok = ::fsync(fd) == 0;
    if (!ok) *why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    if (ok && ::rename(partial.constData(), QFile::encodeName(path).constData()) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    // On any failure the partial file is removed, so no ".new" outlives the call.
    if (!ok) ::unlink(partial.constData());
    return ok;
}

}  // namespace

void SealKeyPair::initLibrary() {
    // The function-local static runs sodium_init once, even across threads. sodium_init returns 0
    // on first start and 1 when already started, so only a negative result is fatal.
    static const int started = sodium_init();
    PARCELO_CHECK(started >= 0, "sodium_init() >= 0");
}

SealKeyPair::SealKeyPair(QByteArray publicKey, QByteArray secretKey)
    : public_(std::move(publicKey)), secret_(std::move(secretKey)) {}

SealKeyPair SealKeyPair::generate() {
    initLibrary();
    QByteArray pk(crypto_box_PUBLICKEYBYTES, '\0'), sk(crypto_box_SECRETKEYBYTES, '\0');
    crypto_box_keypair(bytes(pk), bytes(sk));
    return SealKeyPair(pk, sk);
}

std::optional<SealKeyPair> SealKeyPair::loadOrCreate(const QString& path, Error* error) {
    initLibrary();
    static_assert(kPublicKeyBytes == crypto_box_PUBLICKEYBYTES &&
                  kSecretKeyBytes == crypto_box_SECRETKEYBYTES && kSealBytes == crypto_box_SEALBYTES);
    QFile file(path);
    // Only a missing file leads to a new pair. An existing file that cannot be read, or is
    // damaged, is reported and left untouched.
    if (!QFileInfo::exists(path)) {
        SealKeyPair pair = generate();
        QString why;
        if (!writeKeyFile(path, pair.public_ + pair.secret_, &why)) {
            *error = keyError(QStringLiteral("cannot write the sealing key %1: %2").arg(path, why));
            return std::nullopt;
        }
        return pair;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = keyError(QStringLiteral("cannot read the sealing key %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // One byte more than a pair is read, so a longer file shows up as the wrong length without
    // being read whole; a 100-byte file reports 65 here.
    const QByteArray content = file.read(kPublicKeyBytes + kSecretKeyBytes + 1);
    if (content.size() != kPublicKeyBytes + kSecretKeyBytes) {
        *error = keyError(QStringLiteral("the sealing key %1 is damaged: %2 bytes where a key pair has %3")
                              .arg(path)
                              .arg(content.size())
                              .arg(kPublicKeyBytes + kSecretKeyBytes));
        return std::nullopt;
    }
    QByteArray pk = content.left(kPublicKeyBytes), sk = content.mid(kPublicKeyBytes);
    // The public key must be the secret key's own, or what the page seals to it would never open.
    QByteArray derived(crypto_box_PUBLICKEYBYTES, '\0');
    // crypto_box keys are X25519, so multiplying the base point by the secret key gives the
    // matching public key. sodium_memcmp compares in constant time.
    if (crypto_scalarmult_base(bytes(derived), bytes(sk)) != 0 ||
        sodium_memcmp(derived.constData(), pk.constData(), 32) != 0) {
        *error =
            keyError(QStringLiteral("the sealing key %1 is damaged: its public key is not its secret key's")
                         .arg(path));
        return std::nullopt;
    }
    return SealKeyPair(pk, sk);
}

QByteArray SealKeyPair::publicKeyBase64() const {
    return SealBase64::encode(public_);
}

QString SealKeyPair::fingerprintDigits(const QByteArray& publicKey) {
    initLibrary();
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, bytes(publicKey), static_cast<unsigned long long>(publicKey.size()),
                       nullptr, 0);
    QString digits;
    for (int group = 0; group < 6; ++group) {
        uint64_t value = 0;
        // Example of one group: the bytes 00 00 00 01 00 read big-endian make 256, which is
        // written as 00256. Only 30 of the 32 hash bytes are used.
        for (int i = 0; i < 5; ++i) value = value << 8 | hash[group * 5 + i];
        digits += QStringLiteral("%1").arg(value % 100000, 5, 10, QLatin1Char('0'));
    }
    return digits;
}

QString SealKeyPair::fingerprintOf(const QByteArray& publicKey) {
    const QString digits = fingerprintDigits(publicKey);
    QString out;
    for (int group = 0; group < 6; ++group) {
        if (group) out += QLatin1Char(' ');
        out += digits.mid(group * 5, 5);
    }
    return out;
}

std::optional<QByteArray> SealKeyPair::open(const QByteArray& sealed) const {
    // Anything shorter than the 48 bytes that crypto_box_seal adds cannot be a sealed message.
    // Otherwise the plain text is exactly 48 bytes shorter.
    if (sealed.size() < kSealBytes) return std::nullopt;
    QByteArray plain(sealed.size() - kSealBytes, '\0');
    if (crypto_box_seal_open(bytes(plain), bytes(sealed), static_cast<unsigned long long>(sealed.size()),
                             bytes(public_), bytes(secret_)) != 0)
        return std::nullopt;
    return plain;
}

QByteArray SealKeyPair::seal(const QByteArray& message, const QByteArray& publicKey) {
    initLibrary();
    PARCELO_CHECK(publicKey.size() == kPublicKeyBytes, "a public key has 32 bytes");
    QByteArray sealed(message.size() + kSealBytes, '\0');
    crypto_box_seal(bytes(sealed), bytes(message), static_cast<unsigned long long>(message.size()),
                    bytes(publicKey));
    return sealed;
}

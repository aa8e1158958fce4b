// The client's decryption of a sealed file on its own, for bench/sealed_send.sh: opens the
// envelope with the device's key pair and decrypts the encrypted file as the client does after a
// download (SealedFileDecryptor), then prints the seconds it took and the plain MB/s.
//
//   sealed_decrypt KEY_FILE ENVELOPE_FILE ENCRYPTED TARGET
//     KEY_FILE       the device's sealing.key
//     ENVELOPE_FILE  the envelope's base64 as the service stores it
//   sealed_decrypt --make-key KEY_FILE    makes the pair as the client does, prints its public key
#include "lib/seal/SealEnvelope.h"
#include "lib/seal/SealKeyPair.h"
#include "lib/seal/SealedFileDecryptor.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    SealKeyPair::initLibrary();
    Error error;
    if (argc == 3 && std::string_view(argv[1]) == "--make-key") {
        const auto pair = SealKeyPair::loadOrCreate(QString::fromLocal8Bit(argv[2]), &error);
        if (!pair) return 1;
        std::printf("%s\n", pair->publicKeyBase64().constData());
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: sealed_decrypt KEY_FILE ENVELOPE_FILE ENCRYPTED TARGET | --make-key KEY_FILE\n");
        return 2;
    }
    const auto pair = SealKeyPair::loadOrCreate(QString::fromLocal8Bit(argv[1]), &error);
    QFile envelopeFile(QString::fromLocal8Bit(argv[2]));
    if (!pair || !envelopeFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "sealed_decrypt: no key pair or envelope\n");
        return 1;
    }
    const QByteArray sealed = envelopeFile.readAll().trimmed();
    const auto envelope = SealEnvelope::open(std::string_view(sealed.constData(), static_cast<size_t>(sealed.size())), *pair, &error);
    if (!envelope) {
        std::fprintf(stderr, "sealed_decrypt: the envelope does not open\n");
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const OptionalError failed =
        SealedFileDecryptor::decryptFile(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), *envelope);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (failed) {
        std::fprintf(stderr, "sealed_decrypt: %s\n", failed->description.toLocal8Bit().constData());
        return 1;
    }
    std::printf("decrypt_s=%.3f\ndecrypt_mb_per_s=%.1f\n", seconds, static_cast<double>(envelope->size) / (1024.0 * 1024.0) / seconds);
    return 0;
}

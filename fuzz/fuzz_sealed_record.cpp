// What a sealed message brings from the network: the base64 of its text and envelope, the
// envelope's JSON once opened, and the encrypted file its envelope describes.
//
// Checked for each input: strict base64 reads back to the same text; an envelope that parses has
// keys and headers of their exact sizes, a piece size within bounds and a size whose encrypted
// length does not overflow; sealing the input to a fixed device and opening it again gives the
// same answer as parsing it directly; and the input taken as an encrypted file (under a fixed key
// and header, pieces of 16 bytes) never opens, since nobody without the key can make pieces
// that do, and leaves no file behind.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "lib/seal/SealBase64.h"
#include "lib/seal/SealEnvelope.h"
#include "lib/seal/SealKeyPair.h"
#include "lib/seal/SealedFileDecryptor.h"

namespace {
void require(bool condition) {
    if (!condition) std::abort();
}

QString workDir;
std::optional<SealKeyPair> device;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    workDir = QDir::tempPath() + QStringLiteral("/parcelo-fuzz-sealed-%1").arg(getpid());
    QDir(workDir).removeRecursively();
    QDir().mkpath(workDir);
    device = SealKeyPair::generate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto decoded = SealBase64::decode(input)) {
        require(SealBase64::encode(*decoded) ==
                QByteArray(input.data(), static_cast<qsizetype>(input.size())));
        require(SealBase64::encodedLength(static_cast<size_t>(decoded->size())) == input.size());
    }

    Error error;
    const auto parsed = SealEnvelope::parse(input, &error);
    if (parsed) {
        require(parsed->key.size() == SealEnvelope::kKeyBytes &&
                parsed->header.size() == SealEnvelope::kHeaderBytes);
        require(parsed->thumbHeader.isEmpty() || parsed->thumbHeader.size() == SealEnvelope::kHeaderBytes);
        require(parsed->piece > 0 && parsed->piece <= SealEnvelope::kMaxPieceBytes && parsed->size >= 0);
        require(parsed->encryptedSize() >= parsed->size + 17);
    } else {
        require(error.domain == kSealingErrorDomain && !error.description.isEmpty());
    }
    if (size <= 3000) {
        const QByteArray sealed = SealBase64::encode(
            SealKeyPair::seal(QByteArray(input.data(), static_cast<qsizetype>(size)), device->publicKey()));
        Error openError;
        const auto opened = SealEnvelope::open(
            std::string_view(sealed.constData(), static_cast<size_t>(sealed.size())), *device, &openError);
        require(opened.has_value() == parsed.has_value());
        if (opened)
            require(opened->key == parsed->key && opened->name == parsed->name &&
                    opened->size == parsed->size);
    }

    SealEnvelope fixed;
    fixed.key = QByteArray(SealEnvelope::kKeyBytes, '\x11');
    fixed.header = QByteArray(SealEnvelope::kHeaderBytes, '\x22');
    fixed.piece = 16;
    fixed.size = 0;
    // The plain size the input's length would announce, so the pieces themselves are tried.
    for (int64_t plain = 0; plain <= static_cast<int64_t>(size); ++plain) {
        fixed.size = plain;
        if (fixed.encryptedSize() == static_cast<int64_t>(size)) break;
    }
    const QString source = workDir + QStringLiteral("/in"), target = workDir + QStringLiteral("/out");
    QFile in(source);
    require(in.open(QIODevice::WriteOnly | QIODevice::Truncate));
    require(in.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
            static_cast<qint64>(size));
    in.close();
    require(SealedFileDecryptor::decryptFile(source, target, fixed).has_value());
    require(!QFileInfo::exists(target));
    return 0;
}

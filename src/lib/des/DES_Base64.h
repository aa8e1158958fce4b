#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The envelope cipher of the service: single DES in CBC mode with PKCS#7 padding, where the key's
// 8 bytes serve both as the DES key and as the initialisation vector. Every reply body of the
// service and of the upload host is enciphered this way as a whole; a few request fields are
// enciphered and then Base64-encoded.
//
// All operations are stateless and may run on any thread.
class DES_Base64 {
public:
    enum Operation : int {
        kEncrypt = 0,  // text in, its UTF-8 bytes enciphered
        kDecrypt = 1,  // bytes in, bytes out
    };

    // Enciphers the UTF-8 bytes of `plainText` (operation must be kEncrypt: asking to decipher
    // text is a programming error and aborts). Answers nothing when the key is not 8 bytes.
    static std::optional<QByteArray> DES(const QString& plainText, int operation, const QString& key);
    // Deciphers `cipherText` (operation must be kDecrypt: asking to encipher a byte buffer is a
    // programming error and aborts). Answers nothing for an empty buffer, a length that is not a
    // multiple of 8, bad padding, or a key that is not 8 bytes.
    static std::optional<QByteArray> DES(const QByteArray& cipherText, int operation, const QString& key);

    // The byte-level primitives behind DES(): the reference service enciphers whole reply bodies
    // that are bytes already, and the reply decoder avoids any text round trip.
    static std::optional<QByteArray> encipher(QByteArrayView plainBytes, QByteArrayView key);
    static std::optional<QByteArray> decipher(QByteArrayView cipherBytes, QByteArrayView key);

    // Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
    static QByteArray base64Encode(QByteArrayView bytes);
    // Answers nothing for text that is not strict standard Base64.
    static std::optional<QByteArray> base64Decode(QByteArrayView text);
};

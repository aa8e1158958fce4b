/*
 * Turns an enciphered upload reply body into its hash and URL, answering nothing when the hash is
 * empty.
 */
#include "protocol/UploadReply.h"

#include "protocol/RequestGenerator.h"

std::optional<UploadReply> UploadReply::decode(const QByteArray& body) {
    const JsonValue data = RequestGenerator::decodeReply(body).data();
    UploadReply reply{data["filehash"].toText(), data["fileurl"].toText()};
    if (reply.filehash.isEmpty()) return std::nullopt;
    return reply;
}

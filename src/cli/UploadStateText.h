#pragma once

#include <QString>

#include <cstdint>

class VxMessage;

// How the command line names the upload state of a phone-made message.
class UploadStateText {
public:
    // "MsgStateCommitFailed" and so on; the number itself for a code that has no name.
    static QString stateName(int32_t state);
    // What the state means, in a few words ("committing", "upload failed", ...).
    static QString stateMeaning(int32_t state);
    // "-501 MsgStateCommitFailed (commit failed)".
    static QString describe(int32_t state);
    // For the message list: the state of a phone-made message ("uploaded" once it reached the
    // service); empty for a received message.
    static QString listColumn(const VxMessage* message);
    // Whether the message was made on this phone (its title is the upload assistant's).
    static bool isPhoneMade(const VxMessage* message);
};

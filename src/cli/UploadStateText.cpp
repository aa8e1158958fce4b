/*
 * Turns a message's integer upload state into text for the command line: a constant name, a short
 * meaning, and a line combining both. It is used for send-photo's output and for the upload column
 * of the message list. Unknown codes fall back to the number itself and "unknown state".
 */
#include "cli/UploadStateText.h"

#include "model/VxMessage.h"

QString UploadStateText::stateName(int32_t state) {
    switch (state) {
    case MsgStateNormal: return QStringLiteral("MsgStateNormal");
    case MsgStateNew: return QStringLiteral("MsgStateNew");
    case MsgStateGenOriginal: return QStringLiteral("MsgStateGenOriginal");
    case MsgStateGenOriginalFailed: return QStringLiteral("MsgStateGenOriginalFailed");
    case MsgStateOriginalMissing: return QStringLiteral("MsgStateOriginalMissing");
    case MsgStateGenThumb: return QStringLiteral("MsgStateGenThumb");
    case MsgStateGenThumbFailed: return QStringLiteral("MsgStateGenThumbFailed");
    case MsgStateUploadFile: return QStringLiteral("MsgStateUploadFile");
    case MsgStateUploadFileFailed: return QStringLiteral("MsgStateUploadFileFailed");
    case MsgStateCommit: return QStringLiteral("MsgStateCommit");
    case MsgStateCommitFailed: return QStringLiteral("MsgStateCommitFailed");
    // An unnamed code prints as its number, so describe(7) would read "7 7 (unknown state)".
    default: return QString::number(state);
    }
}

QString UploadStateText::stateMeaning(int32_t state) {
    switch (state) {
    case MsgStateNormal: return QStringLiteral("uploaded");
    case MsgStateNew: return QStringLiteral("waiting to start");
    case MsgStateGenOriginal: return QStringLiteral("preparing the photo");
    case MsgStateGenOriginalFailed: return QStringLiteral("preparing the photo failed");
    case MsgStateOriginalMissing: return QStringLiteral("photo lost, cannot be uploaded");
    case MsgStateGenThumb: return QStringLiteral("making the thumbnail");
    case MsgStateGenThumbFailed: return QStringLiteral("making the thumbnail failed");
    case MsgStateUploadFile: return QStringLiteral("uploading");
    case MsgStateUploadFileFailed: return QStringLiteral("upload failed");
    case MsgStateCommit: return QStringLiteral("committing");
    case MsgStateCommitFailed: return QStringLiteral("commit failed");
    default: return QStringLiteral("unknown state");
    }
}

QString UploadStateText::describe(int32_t state) {
    return QStringLiteral("%1 %2 (%3)").arg(state).arg(stateName(state), stateMeaning(state));
}

bool UploadStateText::isPhoneMade(const VxMessage* message) {
    // A message counts as phone-made while it still needs upload, or when its title equals the
    // upload title.
    return message->needUpload() || message->title() == VxMessage::uploadMsgTitle();
}

QString UploadStateText::listColumn(const VxMessage* message) {
    // Messages that are not phone-made get an empty column.
    if (!isPhoneMade(message)) return QString();
    return QStringLiteral("upload: %1").arg(describe(message->currentState()));
}

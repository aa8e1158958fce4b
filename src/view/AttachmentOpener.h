#pragma once

class VxMessage;

// Where an attachment goes when the owner opens it from a page. Pictures and other files take
// different roads; both end with the file shown by the desktop's program for its type until the
// in-window viewers take over.
class AttachmentOpener {
public:
    // The picture of a message: downloaded first when needed, then shown.
    static void openImage(VxMessage* msg);
    // The downloaded file of a message.
    static void openFile(VxMessage* msg);
};

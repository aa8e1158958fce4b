#pragma once

class MessageListHost;
class VxMessage;

// Where an attachment goes when the owner opens it from a page: a picture to the image viewer,
// presented over the list in its own stack (it downloads the picture itself when needed); any other
// downloaded file to the file viewer, pushed onto the list's stack. Without a list nothing opens.
class AttachmentOpener {
public:
    static void openImage(MessageListHost* host, VxMessage* msg);
    static void openFile(MessageListHost* host, VxMessage* msg);
};

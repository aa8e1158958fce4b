#pragma once

class ViewController;
class VxMessage;

// What the rows of the message list and the screens they open ask of the list they belong to:
// the page's menu, the download panel, the photo preview and the attachment opener. The list
// implements it; a row holds it through a DelegatePointer, so a row that outlives its list (or was
// never put in one) simply has no host.
class MessageListHost {
public:
    virtual ~MessageListHost() = default;
    // The list's own screen: viewers are presented over it or pushed onto its stack, and the
    // forward programs are started from it.
    virtual ViewController* listScreen() = 0;
    // Whether the list is the screen in front (no screen pushed over it).
    virtual bool inMessageListView() const = 0;
    // The desktop's scroll-to-top (off while a menu points at a row).
    virtual void enableScrollToTop(bool enable) = 0;
    // Asks the owner before `msg` is deleted.
    virtual void presentDeleteAlertView(VxMessage* msg) = 0;
    virtual void scrollListToTop() = 0;
    // Closes what covers the list: presented screens, pushed screens, the photo pop-up.
    virtual void bringListToFront() = 0;
};

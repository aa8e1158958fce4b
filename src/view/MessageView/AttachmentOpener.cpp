/*
 * Opens a message's attachment from the list. A picture is presented over the list inside a fresh
 * navigation stack; any other file is pushed onto the list's own stack, but only once it is
 * downloaded.
 */
#include "view/MessageView/AttachmentOpener.h"

#include "model/Enclosure.h"
#include "model/VxMessage.h"
#include "view/ImageBrowserView/FileBrowserViewController.h"
#include "view/ImageBrowserView/ImageBrowserViewController.h"
#include "view/MessageView/MessageListHost.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/NavigationController.h"

void AttachmentOpener::openImage(MessageListHost* host, VxMessage* msg) {
    if (!host || !msg || !msg->enclosure()) return;
    ViewController* list = host->listScreen();
    // Only one presented screen at a time: if something already covers the list, the tap opens
    // nothing.
    if (list->presentedViewController()) return;
    auto* browser = new ImageBrowserViewController;
    browser->setMsg(msg);
    auto* nav = new NavigationController(browser);
    nav->navigationBar()->setBackgroundTag(1);
    list->presentViewController(nav, true);
}

void AttachmentOpener::openFile(MessageListHost* host, VxMessage* msg) {
    Enclosure* enclosure = msg ? msg->enclosure() : nullptr;
    if (!host || !enclosure || !enclosure->isDownloaded()) return;
    ViewController* list = host->listScreen();
    NavigationController* nav = list->navigationController();
    // Pushing only while the list is on top keeps a repeated tap from stacking two file viewers.
    if (!nav || nav->topViewController() != list) return;
    auto* browser = new FileBrowserViewController;
    browser->setMsg(msg);
    nav->pushViewController(browser, true);
}

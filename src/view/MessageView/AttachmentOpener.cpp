#include "view/MessageView/AttachmentOpener.h"

#include "model/Enclosure.h"
#include "model/VxMessage.h"
#include "view/ImageBrowserView/FileBrowserViewController.h"
#include "view/ImageBrowserView/ImageBrowserViewController.h"
#include "view/MessageView/MessageListViewController.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/NavigationController.h"

void AttachmentOpener::openImage(VxMessage* msg) {
    if (!msg || !msg->enclosure()) return;
    MessageListViewController* list = MessageListViewController::shareMessageListView();
    if (list->presentedViewController()) return;
    auto* browser = new ImageBrowserViewController;
    browser->setMsg(msg);
    auto* nav = new NavigationController(browser);
    nav->navigationBar()->setBackgroundTag(1);
    list->presentViewController(nav, true);
}

void AttachmentOpener::openFile(VxMessage* msg) {
    Enclosure* enclosure = msg ? msg->enclosure() : nullptr;
    if (!enclosure || !enclosure->isDownloaded()) return;
    MessageListViewController* list = MessageListViewController::shareMessageListView();
    NavigationController* nav = list->navigationController();
    if (!nav || nav->topViewController() != list) return;
    auto* browser = new FileBrowserViewController;
    browser->setMsg(msg);
    nav->pushViewController(browser, true);
}

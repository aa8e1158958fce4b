#pragma once

#include "lib/core/DelegatePointer.h"
#include "view/MessageView/MessageListHost.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class OrientedImage;
class PopTipView;
class ProgressOverlay;
class QImage;
class QWidget;
class ViewController;

// The road of a photo from this computer to the web page, started from the message list: the
// camera-or-album pop-up, the camera check, the album's file dialog, and the preview with its
// queue of pictures handed over from outside (the album, a drop on the window, the command line).
// It shows its screens over the list it is given.
class PhotoSendFlow : public QObject {
    Q_OBJECT
public:
    static constexpr int kPopupWidth = 230, kPopupHeight = 95, kPopupButtonHeight = 45, kPopupSecondY = 50;

    explicit PhotoSendFlow(MessageListHost* list, QObject* parent = nullptr);

    // The pop-up with the camera and album buttons, pointing at `sender`.
    void addPopManagerView(QWidget* sender);
    void hidePopView();
    PopTipView* popManagerView() const { return popTip_; }
    void uploadPictureByCamera();
    void uploadPictureInLibrary();
    // A picture the owner chose or took: from the album it goes to the preview, from the camera
    // straight to a photo message.
    void didFinishPickingImage(const QImage& image, bool fromCamera);
    // Picture files from outside the list: the first picture of `paths` goes to the preview over
    // the list, whatever screen was in front, and each further one once the preview before it is
    // sent or put away; files that are missing or not pictures are named in one alert. The files
    // are read on a pool thread behind a spinner. Answers whether they were taken (being read, or
    // queued behind the picture being read or shown).
    bool openPictureFiles(const QStringList& paths);
    // A picture dropped as data rather than as a file.
    void openPicture(const QImage& image);

private:
    bool openNextPictureFile(QStringList paths);
    void pictureRead(const OrientedImage& picture, const QStringList& refusals, const QStringList& rest);
    ViewController* screen() const;

    DelegatePointer<MessageListHost> list_;
    QPointer<PopTipView> popTip_;
    QPointer<ViewController> picturePreview_;
    QStringList queuedPictureFiles_;
    bool readingPictures_ = false;
    QPointer<ProgressOverlay> readingOverlay_;
};

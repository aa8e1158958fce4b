/*
 * Declares the full-screen picture viewer. The message is handed in with setMsg, and the lifecycle
 * overrides plus the public handlers answer the bar buttons, taps, keys and retry. Its progress
 * through downloading, loading, failure and display is kept in a single Arrangement value.
 * Read-only accessors expose that state and each part, so the screen can be inspected from
 * outside. saveFinished carries whether a save succeeded.
 */
#pragma once

#include "model/VxMessage.h"
#include "view/ImageBrowserView/BrowserLayout.h"
#include "widgets/ViewController.h"

#include <QPointer>

class CustomNavigationBar;
class DownloadProgressBar;
class Enclosure;
class QAbstractButton;
class QLabel;
class QPushButton;

class ZoomImageView;

// The picture of a message, full screen on black, presented in its own navigation stack. It downloads
// the picture when needed, waits for the screen-sized rendition, then shows it zoomable (a GIF
// animates). A single tap hides the bars; the picture can be saved to the album or mailed.
class ImageBrowserViewController : public ViewController {
    Q_OBJECT
public:
    // The screen's current state; arrangement_ starts at None, the value before any other
    // arrangement has been chosen.
    enum class Arrangement { None, Downloading, Loading, Failed, Shown };
    // Both heights come from the same theme metric, so the navigation bar and the bottom toolbar
    // are always equally tall.
    static constexpr int kBarHeight = Theme::Metrics::kBarHeight, kToolbarHeight = Theme::Metrics::kBarHeight;
    // Fixed sizes for the progress bar, the retry button and the tip labels.
    static constexpr int kProgressWidth = 200, kProgressHeight = 6, kRetrySide = 60, kTipWidth = 260, kTipHeight = 40;
    // By the numbers, switching bars off takes twice as long as switching them back on: 200
    // against 100.
    static constexpr int kFullScreenOnMs = 200, kFullScreenOffMs = 100;
    static constexpr double kSaveFailedSeconds = 2.0;

    explicit ImageBrowserViewController(QWidget* parent = nullptr);
    ~ImageBrowserViewController() override;

    void setMsg(VxMessage* msg);
    VxMessage* msg() const { return msg_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool allowsLandscape() const override;

    void onBack();
    void onSaveImage();
    void onSendByEmail();
    void onRetry();
    void handleSingleTap();
    void handleDoubleTap(QPoint point);

    Arrangement arrangement() const { return arrangement_; }
    bool loadedImage() const { return loadedImage_; }
    bool registedObserver() const { return registedObserver_; }
    bool fullScreenMode() const { return fullScreenMode_; }
    bool onBacking() const { return onBacking_; }
    ZoomImageView* zoomView() const { return zoom_; }
    DownloadProgressBar* progressBar() const { return progress_; }
    QPushButton* retryButton() const { return retry_; }
    QLabel* errorTip() const { return errorTip_; }
    QLabel* loadingTip() const { return loadingTip_; }
    QWidget* toolbarView() const { return toolbar_; }
    CustomNavigationBar* bar() const { return bar_; }
    QAbstractButton* saveButton() const { return save_; }
    QAbstractButton* emailButton() const { return email_; }
    QAbstractButton* backButton() const { return back_; }
    // A picture saved to the album ends here (for tests); empty until one was.
    QString lastSavedPath() const { return lastSavedPath_; }

signals:
    void saveFinished(bool succeeded);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Enclosure* enclosure() const;
    void observe();
    void stopObserving();
    void enclosureChanged();
    void showArrangement(Arrangement arrangement);
    void showImage();
    void setBarButtonsEnabled(bool save, bool email, bool back);
    void layoutParts();
    void leave();
    void stopForLeaving();

    // QPointer fields turn null by themselves when the message or the observed attachment is
    // destroyed, so each use must check them first.
    QPointer<VxMessage> msg_;
    QPointer<Enclosure> observed_;
    // Set only by the class's own methods; the public getters read these flags without changing
    // them.
    Arrangement arrangement_ = Arrangement::None;
    bool loadedImage_ = false;
    bool registedObserver_ = false;
    bool fullScreenMode_ = false;
    bool onBacking_ = false;
    bool fading_ = false;
    bool previousDarkStatus_ = false;
    QString lastSavedPath_;

    // Every part starts as null, so an accessor called before the parts are created returns null.
    CustomNavigationBar* bar_ = nullptr;
    ZoomImageView* zoom_ = nullptr;
    DownloadProgressBar* progress_ = nullptr;
    QPushButton* retry_ = nullptr;
    QLabel* errorTip_ = nullptr;
    QLabel* loadingTip_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QAbstractButton* save_ = nullptr;
    QAbstractButton* email_ = nullptr;
    QAbstractButton* back_ = nullptr;
};

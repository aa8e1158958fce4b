#pragma once

#include "widgets/Theme.h"
#include "widgets/ViewController.h"

#include <QPointer>

class QLabel;
class QPushButton;
class QScrollArea;

// Told when the guide ends (close button or swipe out).
class GuideViewDelegate {
public:
    virtual ~GuideViewDelegate() = default;
    virtual void didGuideViewEnded() = 0;
};

// The first-run guide: three full-size pages that say what the program does, a page indicator,
// a close button, and a swipe up that slides it away; Left and Right (or Page Up and Page Down) page it.
// Shown at the first start of each version (type 1, by the application) and again from the settings
// (type 0, with a bounce-in).
class GuideViewController : public ViewController {
    Q_OBJECT
public:
    static constexpr int kPageCount = 3;
    static constexpr int kSwipeOutMs = 300;
    static constexpr int kIndicatorBottom = 30, kCloseSize = Theme::Metrics::kBarButton;
    static constexpr int kCloseRight = 12, kCloseBottom = 10, kIndicatorWidth = 70, kIndicatorHeight = 20;
    static constexpr int kSwipeDistance = 80;  // a drag up this far counts as the swipe

    GuideViewController(int superViewControllerType, QWidget* parent = nullptr);

    // Whether the guide is due: the stored "INTRODUCE_VERSION" differs from this version.
    static bool firstTimeStartForCurrentVersion();
    static void saveFirstTimeForCurrentVersionLog();

    int superViewControllerType() const { return superViewControllerType_; }
    void setGuideDelegate(GuideViewDelegate* delegate);

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // The indicator rule on a scroll offset.
    static int pageForOffset(double offsetX, double width);
    int currentPage() const { return currentPage_; }
    void scrollToPage(int page);

    void actionTouchCloseButton();
    void onSwipeOut();
    void swipeFromSuperView();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scrolled();
    void updateIndicator();
    void endGuide();
    int superViewControllerType_;
    QPointer<QObject> delegateObject_;
    GuideViewDelegate* delegate_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* pages_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QLabel* indicator_ = nullptr;
    int currentPage_ = 0;
    QPoint pressPos_;
    int pressScroll_ = 0;
    bool ended_ = false;
};

#pragma once

#include "model/VxMessage.h"
#include "view/ImageBrowserView/BrowserLayout.h"
#include "widgets/ViewController.h"

#include <QPointer>
#include <QString>

#include <functional>

class Enclosure;
class QAbstractButton;
class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPdfDocument;
class ProgressOverlay;
class QProcess;
class QWidget;

// A downloaded file that is not shown as a picture, pushed onto the list's stack. How it is shown
// depends on its type: pdf, GIF and pictures in a page view, office files through a PDF made by
// LibreOffice when it is installed, text decoded as GB 18030 with its links (up to a size), mp3 in
// a player that starts at once; anything else gets a tip. Pictures and texts are read on a pool
// thread behind a spinner. The toolbar mails the file or hands it to another program.
class FileBrowserViewController : public ViewController {
    Q_OBJECT
public:
    enum Kind { NotSupported = 0, PageView = 1, TextView = 2, DocumentPreview = 3, MediaPlayer = 4 };
    static constexpr int kToolbarHeight = Theme::Metrics::kBarHeight, kTextPx = Theme::Type::kHeadline,
                         kTipWidth = 260;
    static constexpr int kFullScreenMs = 100;
    // A text file past this size is not shown (laid out it would take many times its size in
    // memory); mail and open-in still take it.
    static constexpr qint64 kLargestTextBytes = 4 * 1024 * 1024;
    // A picture is decoded no larger than this on its longer side.
    static constexpr int kLargestPictureSide = 4096;

    // The display kind for a type name as stored (compared exactly) and whether the file is a picture.
    static Kind fileViewTypeByFileType(const QString& fileType, bool isImage);
    static Kind fileViewTypeByFileType(const Enclosure* enclosure);

    // The program that opens a file elsewhere (xdg-open) and the office converter (soffice); tests
    // point them at scripts of their own.
    static void setOpenProgram(const QString& program);
    static void setOfficeConverter(const QString& program);
    static QString officeConverter();

    explicit FileBrowserViewController(QWidget* parent = nullptr);
    ~FileBrowserViewController() override;

    void setMsg(VxMessage* msg);
    VxMessage* msg() const { return msg_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool allowsLandscape() const override;

    void onBack();
    void onSendByEmail();
    void onOpenByThirdApp();
    void handleSingleTap();

    Kind kind() const { return kind_; }
    QWidget* currentFileView() const { return currentFileView_; }
    QLabel* tipsForNotSupport() const { return tip_; }
    QMediaPlayer* player() const { return player_; }
    QPdfDocument* pdfDocument() const { return pdf_; }
    QWidget* toolbar() const { return toolbar_; }
    QAbstractButton* emailButton() const { return email_; }
    QAbstractButton* openButton() const { return open_; }
    bool isFullScreen() const { return isFullScreen_; }

signals:
    // The office preview finished (shown or not).
    void previewFinished(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Enclosure* enclosure() const;
    void loadFileView();
    void setFileView(QWidget* view);
    QWidget* makePageView(const QString& pdfPath);
    void loadText(const QString& path);
    void loadPicture(const QString& path);
    void showLoading();
    void hideLoading();
    QWidget* makePlayerView(const QString& path);
    void startOfficePreview(const QString& path);
    void showNotSupported(const QString& text);
    void rebuildToolbarItems();
    void stopPlayer();
    void layoutParts();

    QPointer<VxMessage> msg_;
    Kind kind_ = NotSupported;
    QPointer<QWidget> currentFileView_;
    QLabel* tip_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QAbstractButton* email_ = nullptr;
    QAbstractButton* open_ = nullptr;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QPdfDocument* pdf_ = nullptr;
    QPointer<QProcess> converter_;
    QPointer<ProgressOverlay> loading_;
    bool isFullScreen_ = false;
    bool previousDarkStatus_ = false;
    bool previousBarBlack_ = false;
    bool landscapeToolbar_ = false;
    QPoint pressPos_;
};

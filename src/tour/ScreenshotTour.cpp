/*
 * Drives the application window through a fixed series of screens and states. It saves a numbered
 * PNG of each, writes an index of file, screen class and state, and checks after each picture that
 * every visible text fits. run sets up a throwaway profile and points the service and upload hosts
 * at a local server that accepts connections but never answers, so network operations stay pending
 * and failures are injected by calling the delegates directly. The exit code is 1 when the
 * directory or the index cannot be written, or when any text did not fit.
 */
#include "tour/ScreenshotTour.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextStream>
#include <cstdio>

#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/Autostart.h"
#include "service/GetNewMsgOperation.h"
#include "service/RegistDeviceOperation.h"
#include "tour/SampleMedia.h"
#include "view/AppStoreMgr.h"
#include "view/GuideViewController.h"
#include "view/ImageBrowserView/FileBrowserViewController.h"
#include "view/ImageBrowserView/ImageBrowserViewController.h"
#include "view/MessageView/CommitPictureViewController.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/MessageView/MessagePageView.h"
#include "view/MessageView/MessageViewCell.h"
#include "view/RegistDeviceViewController.h"
#include "view/Settings/AboutViewController.h"
#include "view/Settings/AppInfoViewController.h"
#include "view/Settings/ConfigViewController.h"
#include "view/Settings/FeedbackViewController.h"
#include "view/Settings/SetPermitCodeViewController.h"
#include "view/Settings/SetToKeyViewController.h"
#include "view/Settings/SwitchButton.h"
#include "widgets/ActionSheet.h"
#include "widgets/AlertView.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/DarkStyles.h"
#include "widgets/ImageNamed.h"
#include "widgets/NavigationController.h"
#include "widgets/PopTipView.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/StatusBarOverlay.h"
#include "widgets/StatusStrip.h"
#include "widgets/TableView.h"
#include "widgets/WindowShell.h"

namespace {

// A picture that reads as a photo: sky, hills and a sun.
QImage samplePhoto(QSize size, QColor sky, QColor hills) {
    // RGB32 has no alpha, and the gradient fill that follows covers every pixel.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, sky.lighter(130));
    gradient.setColorAt(1, sky.darker(110));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 236, 170));
    painter.setPen(Qt::NoPen);
    // The sun sits three quarters across and 30% down, with a radius of 12% of the height; for
    // 300x200 that is centre (225, 60) and radius 24.
    painter.drawEllipse(QPointF(size.width() * 0.75, size.height() * 0.3), size.height() * 0.12, size.height() * 0.12);
    QPainterPath path;
    path.moveTo(0, size.height() * 0.7);
    // The hill line runs from 70% of the height at the left to 60% at the right. The path is
    // closed along the bottom edge, so the fill covers the ground below it.
    path.cubicTo(size.width() * 0.3, size.height() * 0.45, size.width() * 0.5, size.height() * 0.85, size.width(), size.height() * 0.6);
    path.lineTo(size.width(), size.height());
    path.lineTo(0, size.height());
    painter.setBrush(hills);
    painter.drawPath(path);
    return image;
}

// Stands in as the registration screen's delegate. The success callback does nothing, since the
// tour fails the registration itself.
class TourOwner : public QObject, public RegistDeviceViewDelegate {
public:
    void registeDeviceSucceed() override {}
};

class SilentServer : public QTcpServer {
public:
    // Takes every connection and never answers, so requests stay running.
    void incomingConnection(qintptr handle) override {
        // The socket is parented to the server and never read or written, so each request stays
        // waiting until the server is destroyed when run returns.
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(handle);
    }
};

// Creates a message for the account's current number, dated ageSeconds in the past for both
// creation and last update. The store is not saved here; callers save once after adding.
VxMessage* addMessage(int64_t id, const QString& title, const QString& content, double ageSeconds) {
    VxMessage* msg = CoredataMgr::shareCoreDataMgr()->insertNewMessage();
    msg->setToid(User::defaultUser()->toid());
    msg->setMsgID(id);
    msg->setTitle(title);
    msg->setContent(content);
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    msg->setCreateTime(now - ageSeconds);
    msg->setLastUpdateTime(now - ageSeconds);
    return msg;
}

Enclosure* addFile(VxMessage* msg, const QString& name, int64_t size, const QString& base) {
    Enclosure* file = CoredataMgr::shareCoreDataMgr()->insertNewEnclosure();
    file->setTitle(name);
    // The type is the text after the last dot; a name without a dot gives the whole name.
    file->setType(name.section(QLatin1Char('.'), -1));
    file->setFileSize(size);
    // The URL points at the silent host, so a download of this file never completes.
    file->setUrl(base + QStringLiteral("/files/") + name);
    msg->setEnclosure(file);
    return file;
}

}  // namespace

// Any language other than English gets the Chinese sample.
QString ScreenshotTour::sample(const QString& chinese, const QString& english) const {
    return language_ == WindowLanguage::Language::English ? english : chinese;
}

ScreenshotTour::ScreenshotTour(const QString& directory, WindowLanguage::Language language, const QString& suffix)
    : dir_(directory), language_(language), suffix_(suffix) {}

// Every text on screen must show whole: a label's text within its rectangle (wrapped labels within
// their height), a button's text within the button, and a widget that paints its own text says
// through its "textOverflow" property whether it had to cut it at its last paint. The names of the
// widgets that fail, with their text, go to misfits_.
void ScreenshotTour::checkFit(const QString& picture) {
    // Each line holds the picture file, the widget's class, its object name, the text with line
    // feeds written as \n, and the reason.
    auto report = [&](QWidget* widget, const QString& text, const QString& how) {
        misfits_ << QStringLiteral("%1: %2 %3 \"%4\" %5")
                        .arg(picture, QString::fromLatin1(widget->metaObject()->className()),
                             widget->objectName(),
                             QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n")), how);
    };
    const auto widgets = shell_->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        // Widgets hidden relative to the window, or with no width or height, show no text and are
        // skipped.
        if (!widget->isVisibleTo(shell_) || widget->width() <= 0 || widget->height() <= 0) continue;
        // The property is tested before the type checks, so a label or button that sets it can be
        // reported twice.
        if (widget->property("textOverflow").toBool())
            report(widget, QString(), QStringLiteral("cut its painted text"));
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty()) continue;
            const QRect box = label->contentsRect();
            if (label->wordWrap()) {
                // heightForWidth gives the height the wrapped text needs at the label's present
                // width.
                const int needed = label->heightForWidth(label->width());
                if (needed > label->height())
                    report(
                        label, label->text(),
                        QStringLiteral("needs %1 of %2 points in height").arg(needed).arg(label->height()));
                // A single word longer than the line sticks out sideways.
                // Chinese breaks between any two characters, so only words of other scripts count.
                const QFontMetrics metrics(label->font());
                static const QRegularExpression han(QStringLiteral("\\p{Han}"));
                // Rich text is left out of the word test, since its tags would be measured as
                // words.
                if (!Qt::mightBeRichText(label->text()))
                    for (const QString& word :
                         label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                        if (!word.contains(han) && metrics.horizontalAdvance(word) > box.width())
                            report(label, label->text(),
                                   QStringLiteral("has the word \"%1\" wider than %2")
                                       .arg(word)
                                       .arg(box.width()));
            } else {
                // One line: its width. Its height is the font's line, which the Chinese layout already
                // sets a point or two tighter than Qt's line spacing without cutting a glyph.
                const int needed = label->sizeHint().width();
                // Example: a label 120 wide whose one-line text needs 134 is reported as needing
                // 134 of 120 points in width.
                if (needed > label->width())
                    report(label, label->text(),
                           QStringLiteral("needs %1 of %2 points in width").arg(needed).arg(label->width()));
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // Buttons that carry an icon are skipped, since the icon takes room the text measure
            // would not account for.
            if (button->text().isEmpty() || !button->icon().isNull()) continue;
            const QFontMetrics metrics(button->font());
            // Four points stay free on each side. The text may wrap, and it is reported only when
            // its wrapped box is still wider or taller than that room.
            const QRect room = button->rect().adjusted(4, 0, -4, 0);
            const QRect needed =
                metrics.boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, button->text());
            if (needed.width() > room.width() || needed.height() > room.height())
                report(button, button->text(),
                       QStringLiteral("needs %1x%2 of %3x%4")
                           .arg(needed.width())
                           .arg(needed.height())
                           .arg(room.width())
                           .arg(room.height()));
        }
    }
}

// Runs the event loop for the given time in 20 ms slices, so layouts, timers and animations
// advance before the next step.
void ScreenshotTour::settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void ScreenshotTour::shoot(const QString& name, const QString& screenClass, const QString& state) {
    // 450 ms lets animations finish before the grab.
    settle(450);
    // The counter is raised before use and padded to two digits: the third picture, "list-empty"
    // with suffix "-en", becomes "03-list-empty-en.png".
    const QString file =
        QStringLiteral("%1-%2%3.png").arg(++counter_, 2, 10, QLatin1Char('0')).arg(name, suffix_);
    // The whole window is grabbed, status strip and overlays included.
    shell_->grab().save(dir_.filePath(file));
    // Checked right after the grab, so the fit report describes exactly the state the picture
    // shows.
    checkFit(file);
    index_ << QStringLiteral("%1\t%2\t%3").arg(file, screenClass, state);
}

// Seeds six messages of different ages and kinds: a text with a link and a number, a PDF waiting
// to download, an archive whose download failed, a photo with a cached thumbnail, a short text,
// and a photo whose upload failed. The store is saved once, at the end.
void ScreenshotTour::seedMessages() {
    User* user = User::defaultUser();
    // The numbers are set before any message is added, since addMessage takes the account's
    // number.
    user->setToid(QStringLiteral("86120355"));
    user->setTokey(QStringLiteral("lina2026"));
    user->saveUpdate();
    const QString base = AppConfig::url(AppConfig::Key::ServiceHost);

    addMessage(101, sample(QStringLiteral("会议纪要"), QStringLiteral("Meeting notes")),
               sample(QStringLiteral("下周二上午十点在三楼会议室开会，议程见附件。\n资料下载：https://"
                                     "example.org/agenda 有问题请致电 010-6552 8810。"),
                      QStringLiteral("Meeting next Tuesday at ten in room 3.12, agenda attached.\nPapers: "
                                     "https://example.org/agenda questions: call 010-6552 8810.")),
               60 * 60 * 26);
    Enclosure* pdf = addFile(
        addMessage(102, sample(QStringLiteral("季度报告.pdf"), QStringLiteral("Report Q4.pdf")),
                   QString(), 60 * 60 * 5),
        sample(QStringLiteral("季度报告.pdf"), QStringLiteral("Report Q4.pdf")), 2'431'112, base);
    Q_UNUSED(pdf);
    Enclosure* failed =
        addFile(addMessage(103, sample(QStringLiteral("安装包.zip"), QStringLiteral("Installer.zip")),
                           sample(QStringLiteral("这个压缩包里是新版安装包"),
                                  QStringLiteral("The new installer is in this archive")),
                           60 * 40),
                sample(QStringLiteral("安装包.zip"), QStringLiteral("Installer.zip")), 48'200'000, base);
    // Records a download error on the archive, so its panel shows the failed state.
    failed->setLastGetEnclosureError(Error{QStringLiteral("HTTPRequestErrorDomain"), 1, QStringLiteral("connection failed")}, false);

    VxMessage* photo = addMessage(104, sample(QStringLiteral("海边.jpg"), QStringLiteral("Seaside.jpg")),
                                  QString(), 60 * 12);
    Enclosure* picture =
        addFile(photo, sample(QStringLiteral("海边.jpg"), QStringLiteral("Seaside.jpg")), 3'204'551, base);
    picture->setThumburl(base + QStringLiteral("/thumbs/104.jpg"));
    const QString thumbName = QStringLiteral("104_thumb.jpg");
    // The thumbnail directory must exist before a JPEG can be saved into it.
    AppPaths::makePrivateDirectory(PathMgr::getThumbCachePath());
    samplePhoto(QSize(300, 200), QColor(120, 180, 230), QColor(60, 130, 90)).save(PathMgr::getThumbAbusolutePath(thumbName), "JPEG", 90);
    // The local thumbnail path is a file name relative to the thumbnail cache, matching the name
    // used for the save above.
    picture->setThumbLocalPath(thumbName);

    addMessage(105, sample(QStringLiteral("来自网页的消息"), QStringLiteral("From the web page")),
               sample(QStringLiteral("晚上七点见，记得带伞 ☔"),
                      QStringLiteral("See you at seven, bring an umbrella ☔")),
               60 * 3);

    VxMessage* unsent =
        addMessage(106, sample(QStringLiteral("手机上传照片"), QStringLiteral("Phone photo")), QString(), 30);
    Enclosure* unsentPicture = addFile(unsent, QStringLiteral("2026-12-13 09:20:11.jpg"), 1'024'000, base);
    const QString unsentThumb = QStringLiteral("106_thumb.jpg");
    // Saved into the directory made above for message 104.
    samplePhoto(QSize(300, 200), QColor(240, 170, 120), QColor(90, 90, 140)).save(PathMgr::getThumbAbusolutePath(unsentThumb), "JPEG", 90);
    unsentPicture->setThumbLocalPath(unsentThumb);
    // With this state the row shows the failed upload.
    unsent->setCurrentState(MsgStateUploadFileFailed);
    CoredataMgr::shareCoreDataMgr()->save();
}

int ScreenshotTour::run() {
    // mkpath on "." creates the target directory and any missing parents.
    if (!dir_.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "orvix-parcelo-tour: cannot create %s\n", qPrintable(dir_.path()));
        return 1;
    }
    // The profile lives in a temporary directory that is removed when run returns, so the tour
    // never touches a real profile.
    QTemporaryDir profile;
    AppPaths::setProfileRoot(profile.path());
    SilentServer silent;
    // Listening without a port picks a free one, which serverPort reads back.
    silent.listen(QHostAddress::LocalHost);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    // The overrides come after the reload, so both the service and the upload host point at the
    // silent server.
    AppConfig::reload();
    AppConfig::setOverride(AppConfig::Key::ServiceHost, host);
    AppConfig::setOverride(AppConfig::Key::UploadHost, host);

    shell_ = new WindowShell;
    // The status strip is attached before any screen appears, so notices such as the copy message
    // show in the pictures.
    StatusBarOverlay::sharedInstance()->setStatusStrip(shell_->statusStrip());
    shell_->show();

    // Start-up screens.
    auto* guide = new GuideViewController(1);
    shell_->setRootViewController(guide);
    for (int page = 0; page < GuideViewController::kPageCount; ++page) {
        guide->scrollToPage(page);
        shoot(QStringLiteral("guide-%1").arg(page + 1), QStringLiteral("GuideViewController"), QStringLiteral("page %1 of 3").arg(page + 1));
    }
    // Registration: trying, then failed (the service never answers, so the tour says so itself).
    TourOwner owner;
    auto* registration = new RegistDeviceViewController(&owner);
    shell_->setRootViewController(registration);
    shoot(QStringLiteral("registration-trying"), QStringLiteral("RegistDeviceViewController"), QStringLiteral("registering"));
    // The failure is delivered by hand, since the silent server never answers.
    registration->registDeviceFailed(Error{QStringLiteral("HTTPRequestErrorDomain"), 1, QStringLiteral("connection refused")});
    shoot(QStringLiteral("registration-failed"), QStringLiteral("RegistDeviceViewController"), QStringLiteral("registration failed, retry"));
    // Stops the pending registration request so it does not linger behind later screens.
    RegistDeviceOperation::sharedOperation()->stopOperation();

    // The agreement, asked once.
    auto* agreement =
        new AlertView(QCoreApplication::translate("AppDelegate", "用户协议"),
                      QCoreApplication::translate("AppDelegate", "使用前请阅读并同意以下协议"), nullptr,
                      {QCoreApplication::translate("AppDelegate", "同意"),
                       QCoreApplication::translate("AppDelegate", "不同意")},
                      1);
    auto* document = new QTextBrowser;
    QFile agreementFile(ImageNamed::localized(QStringLiteral(":/appInfo.htm")));
    if (agreementFile.open(QIODevice::ReadOnly))
        DarkStyles::followDocument(document, QString::fromUtf8(agreementFile.readAll()));
    document->setMinimumHeight(260);
    agreement->setAccessoryWidget(document);
    agreement->setHost(shell_);
    agreement->show();
    shoot(QStringLiteral("agreement"), QStringLiteral("AlertView"), QStringLiteral("user agreement, shown once"));
    // Presses the first button, so the agreement alert closes.
    agreement->clickButtonAtIndex(0);

    // The list, empty and then with messages.
    User* user = User::defaultUser();
    user->setToid(QStringLiteral("86120355"));
    user->setTokey(QStringLiteral("lina2026"));
    user->saveUpdate();
    MessageListViewController* list = MessageListViewController::shareMessageListView();
    auto* nav = new NavigationController(list);
    shell_->setRootViewController(nav);
    // Stops the message fetch, which could only wait on the silent server.
    GetNewMsgOperation::shareOperation()->stopOperation();
    shoot(QStringLiteral("list-empty"), QStringLiteral("MessageListViewController"), QStringLiteral("no messages yet"));

    seedMessages();
    // Lets the store's changes reach the list before the table is reloaded.
    settle(300);
    list->tableView()->reloadData();
    shoot(QStringLiteral("list-detail"), QStringLiteral("MessageListViewController"), QStringLiteral("detail mode: text, photo, upload failed"));
    list->showBannerStill(3);
    shoot(QStringLiteral("list-banner"), QStringLiteral("MessageListViewController"), QStringLiteral("banner after a refresh: 3条新消息"));
    list->banner()->hide();

    // An offset of -80 pulls the table past its top, and telling the header about the scroll makes
    // it draw the pulled state.
    list->tableView()->setContentOffset(QPointF(0, -80), false);
    list->refreshHeader()->refreshScrollViewDidScroll(list->tableView());
    shoot(QStringLiteral("list-pull"), QStringLiteral("MessageListViewController"), QStringLiteral("pulled down: the refresh header"));
    // The offset is reset and reported again, so the header is back at rest before the next
    // picture.
    list->tableView()->setContentOffset(QPointF(0, 0), false);
    list->refreshHeader()->refreshScrollViewDidScroll(list->tableView());

    // No error is passed, so the overlay shows as for a failure without details; the tour then
    // waits 1200 ms before going on.
    list->freshFailed(std::nullopt);
    shoot(QStringLiteral("list-refresh-failed"), QStringLiteral("MessageListViewController"), QStringLiteral("refresh failed overlay"));
    settle(1200);

    // Further down the list: the download panels.
    list->tableView()->setContentOffset(QPointF(0, 720), false);
    shoot(QStringLiteral("list-files"), QStringLiteral("MessagePageView"), QStringLiteral("download panels: waiting and failed"));
    list->tableView()->setContentOffset(QPointF(0, 0), false);

    // Row actions.
    list->tableView()->showDeleteButtonForRow(1);
    // Row 1 shows its delete button in this picture, which is hidden again right after.
    shoot(QStringLiteral("list-swipe-delete"), QStringLiteral("MessageListViewController"), QStringLiteral("swipe-to-delete button"));
    list->tableView()->hideDeleteButton();
    settle(300);

    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    // The confirmation is asked about the message at row 1 of the fetched results.
    list->presentDeleteAlertView(store->frcForMessages()->objectAtIndex(1));
    shoot(QStringLiteral("delete-confirm"), QStringLiteral("MessageListViewController"), QStringLiteral("delete confirmation"));
    if (AlertView* alert = AlertView::visibleAlert(shell_)) alert->clickButtonAtIndex(1);

    MessagePageView* page = nullptr;
    // Finds the first visible message row whose state is 0, and uses its page for the menu,
    // forward and copy pictures. Without such a row those three pictures are skipped, and the
    // numbering shifts.
    for (TableViewCell* cell : list->tableView()->visibleCells()) {
        auto* messageCell = qobject_cast<MessageViewCell*>(cell);
        if (messageCell && messageCell->msgView()->msg() && messageCell->msgView()->msg()->currentState() == 0) {
            page = messageCell->msgView();
            break;
        }
    }
    if (page) {
        page->onManagerButton();
        shoot(QStringLiteral("message-menu"), QStringLiteral("MessagePageView"), QStringLiteral("menu: copy, forward, delete"));
        page->hidePopView();
        page->popShareSheet();
        shoot(QStringLiteral("forward-sheet"), QStringLiteral("MessagePageView"), QStringLiteral("forward by text message or mail"));
        // The share sheet is closed with its cancel button.
        if (ActionSheet* sheet = ActionSheet::visibleSheet(shell_)) sheet->clickButtonAtIndex(sheet->cancelButtonIndex());
        page->onCopyMsg();
        shoot(QStringLiteral("copied"), QStringLiteral("MessagePageView"), QStringLiteral("status strip: 复制成功"));
        // Waits 2100 ms after the copy notice before the next screen.
        settle(2100);
    }

    // The popup is anchored on the list's right bar button.
    list->addPopManagerView(list->rightBarButton());
    shoot(QStringLiteral("upload-popup"), QStringLiteral("MessageListViewController"), QStringLiteral("send a photo: camera or album"));
    list->hidePopView();

    // changeMode is called twice, so the list is back in its first mode afterwards.
    list->changeMode();
    shoot(QStringLiteral("list-simple"), QStringLiteral("MessageListViewController"), QStringLiteral("simple mode"));
    list->changeMode();

    // A tall 1200x1600 sample photo stands for a picture picked from the album.
    list->presentViewController(new CommitPictureViewController(OrientedImage(samplePhoto(QSize(1200, 1600), QColor(90, 160, 220), QColor(50, 110, 70)))), false);
    shoot(QStringLiteral("photo-preview"), QStringLiteral("CommitPictureViewController"), QStringLiteral("album photo preview before sending"));
    list->dismissViewController(false);
    settle(300);

    // Each of these opens its screens over the list and closes them again before it returns.
    shootSettings(list);
    shootViewers(list);
    shootDesktop(list);

    QFile indexFile(dir_.filePath(QStringLiteral("index.txt")));
    // Without the index the run fails, even if every picture was written.
    if (!indexFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    QTextStream(&indexFile) << index_.join(QLatin1Char('\n')) << '\n';
    std::printf("%d screenshots in %s\n", counter_, qPrintable(dir_.absolutePath()));
    shell_->hide();
    // The window is deleted later, and the short settle lets that deletion run.
    shell_->deleteLater();
    settle(50);
    for (const QString& misfit : misfits_)
        std::fprintf(stderr, "orvix-parcelo-tour: does not fit: %s\n", qPrintable(misfit));
    // The exit code reflects the fit check only once all pictures are taken.
    return misfits_.isEmpty() ? 0 : 1;
}

// Walks the settings screens inside a navigation controller presented over the list. Sub-screens
// are pushed and popped one by one, alerts and sheets are closed before each next step, and the
// password set for these pictures is cleared before the controller is dismissed.
void ScreenshotTour::shootSettings(MessageListViewController* list) {
    auto* config = new ConfigViewController;
    auto* settings = new NavigationController(config);
    settings->navigationBar()->setShadow(true);
    list->presentViewController(settings, false);
    shoot(QStringLiteral("settings"), QStringLiteral("ConfigViewController"), QStringLiteral("the sections, autostart off"));
    // Closes any visible alert with its cancel button, or with the first button when it has none.
    auto dismissAlert = [this] {
        if (AlertView* alert = AlertView::visibleAlert(shell_)) alert->clickButtonAtIndex(alert->cancelButtonIndex() >= 0 ? alert->cancelButtonIndex() : 0);
        settle(100);
    };
    // These lambdas capture settings by reference, so every push and pop goes to the one
    // controller presented above.
    auto pushAndShoot = [&](ViewController* vc, const QString& name, const QString& cls, const QString& state) {
        settings->pushViewController(vc, false);
        shoot(name, cls, state);
    };
    auto pop = [&] {
        settings->popViewControllerAnimated(false);
        settle(100);
    };

    auto* toKey = new SetToKeyViewController;
    pushAndShoot(toKey, QStringLiteral("set-tokey"), QStringLiteral("SetToKeyViewController"), QStringLiteral("the number in use"));
    toKey->field()->setText(QStringLiteral("lina"));
    // Sending asks for confirmation first, which the next picture shows. The alert is then
    // dismissed, and the service's refusal is delivered by hand.
    toKey->onSendToKey();
    shoot(QStringLiteral("set-tokey-confirm"), QStringLiteral("SetToKeyViewController"), QStringLiteral("once a day: are you sure"));
    dismissAlert();
    // A server-domain error with a code and a message, in the form a refusal from the service
    // would take.
    toKey->updateToKeyFailed(Error{kServerErrorDomain, 109, QStringLiteral("once a day")});
    shoot(QStringLiteral("set-tokey-refused"), QStringLiteral("SetToKeyViewController"), QStringLiteral("the service's refusal, 2 s"));
    // Waits out the refusal's two-second notice before popping.
    settle(2300);
    pop();

    // Set before the screen is made, so it opens with the switch on; it is cleared again near the
    // end of this method.
    User::defaultUser()->setPermitcode(QStringLiteral("abcd1234"));
    auto* permit = new SetPermitCodeViewController;
    pushAndShoot(permit, QStringLiteral("set-permit-on"), QStringLiteral("SetPermitCodeViewController"), QStringLiteral("password set: ******"));
    permit->switchButton()->setChecked(false);
    shoot(QStringLiteral("set-permit-off"), QStringLiteral("SetPermitCodeViewController"), QStringLiteral("switch off: field hidden"));
    permit->switchButton()->setChecked(true);
    // Focus comes before typing, so the field shows as being edited.
    permit->field()->setFocus(Qt::MouseFocusReason);
    permit->field()->setText(QStringLiteral("abc"));
    // "abc" has three characters, fewer than the 4 to 16 the screen asks for, so confirming brings
    // up the rule alert.
    permit->onConfirm();
    shoot(QStringLiteral("set-permit-rule"), QStringLiteral("SetPermitCodeViewController"), QStringLiteral("4-16 characters"));
    dismissAlert();
    pop();

    config->selectRow(ConfigViewController::InviteRow);
    shoot(QStringLiteral("invite-sheet"), QStringLiteral("ConfigViewController"), QStringLiteral("invite: text message, copy, QR code"));
    // The sheet's first entry leads to the alert the next picture shows.
    if (ActionSheet* sheet = ActionSheet::visibleSheet(shell_)) sheet->clickButtonAtIndex(0);
    settle(400);
    shoot(QStringLiteral("invite-no-sms"), QStringLiteral("ConfigViewController"), QStringLiteral("无法发送短信"));
    dismissAlert();
    // The QR code is shown straight from its handler, without going through the sheet.
    config->onShowQRCode();
    shoot(QStringLiteral("invite-qr"), QStringLiteral("ConfigViewController"), QStringLiteral("QR code of the send page with ?to="));
    dismissAlert();

    // Only the confirmation is shown; dismissAlert closes it with the cancel button, so no message
    // is cleared.
    config->onClearAllMessages();
    shoot(QStringLiteral("clear-confirm"), QStringLiteral("ConfigViewController"), QStringLiteral("clear all messages?"));
    dismissAlert();

    pushAndShoot(new AppInfoViewController, QStringLiteral("agreement-screen"), QStringLiteral("AppInfoViewController"), QStringLiteral("user agreement"));
    pop();
    pushAndShoot(new AboutViewController, QStringLiteral("about"), QStringLiteral("AboutViewController"), QStringLiteral("version"));
    pop();

    auto* feedback = new FeedbackViewController;
    pushAndShoot(feedback, QStringLiteral("feedback"), QStringLiteral("FeedbackViewController"), QStringLiteral("empty form"));
    feedback->textView()->setPlainText(sample(QStringLiteral("希望能支持一次发送多个文件。"),
                                              QStringLiteral("Please let me send several files at once.")));
    feedback->contactField()->setText(QStringLiteral("lina@example.org"));
    feedback->onChangeContactMethodBtn();
    shoot(QStringLiteral("feedback-contact-kind"), QStringLiteral("FeedbackViewController"), QStringLiteral("contact kind picker"));
    if (ActionSheet* sheet = ActionSheet::visibleSheet(shell_)) sheet->clickButtonAtIndex(0);
    settle(400);
    // No error is passed, the case of a host that refused the post.
    feedback->feedbackFailed(std::nullopt);
    shoot(QStringLiteral("feedback-refused"), QStringLiteral("FeedbackViewController"), QStringLiteral("refused: 操作太过频繁"));
    settle(1400);
    pop();

    // A local AppStoreMgr shows its update alert directly, without any lookup.
    AppStoreMgr versionCheck;
    versionCheck.showNewVersionAlert();
    shoot(QStringLiteral("new-version"), QStringLiteral("AppStoreMgr"), QStringLiteral("update offer (switched off in this client)"));
    dismissAlert();

    config->onShowGuide();
    settle(400);
    shoot(QStringLiteral("guide-again"), QStringLiteral("GuideViewController"), QStringLiteral("guide again from the settings"));
    // The guide opened from settings is closed with its close button, if the settings screen still
    // holds it.
    if (GuideViewController* guide = config->guideViewController()) guide->actionTouchCloseButton();
    settle(100);
    // Undoes the password set above, so later screens see none.
    User::defaultUser()->setPermitcode(QString());
    list->dismissViewController(false);
    settle(300);
}

// Shows the autostart switch turned on, then a dropped file that is no picture. The configuration
// home is redirected only while the settings screen is shown, and restored afterwards.
void ScreenshotTour::shootDesktop(MessageListViewController* list) {
    // The autostart switch, on, at the foot of the settings (the entry goes to a folder of the tour's own).
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    Autostart::setEnabled(true, QStringLiteral("orvix-parcelo"), QString(), nullptr);
    auto* configScreen = new ConfigViewController;
    auto* settings = new NavigationController(configScreen);
    settings->navigationBar()->setShadow(true);
    list->presentViewController(settings, false);
    settle(200);
    // Scrolls to the bottom, where the autostart switch sits.
    if (auto* scroll = configScreen->findChild<QScrollArea*>()) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    shoot(QStringLiteral("settings-autostart"), QStringLiteral("ConfigViewController"), QStringLiteral("autostart on: stays in the tray when closed"));
    list->dismissViewController(false);
    settle(300);
    // An empty saved value is treated as unset, so the variable is removed rather than set empty.
    if (configHome.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", configHome);

    // A file that is no picture dropped on the window.
    QTemporaryDir scratch;
    const QString notes =
        scratch.filePath(sample(QStringLiteral("会议记录.txt"), QStringLiteral("Minutes.txt")));
    QFile file(notes);
    // Any small text file will do; it only has to be a file that is not a picture.
    if (file.open(QIODevice::WriteOnly)) file.write("notes\n");
    file.close();
    list->openPictureFiles({notes});
    shoot(QStringLiteral("drop-not-picture"), QStringLiteral("MessageListViewController"), QStringLiteral("a dropped file that is no picture"));
    // The alert about the file is closed with its first button.
    if (AlertView* alert = AlertView::visibleAlert(shell_)) alert->clickButtonAtIndex(0);
    settle(300);
}

// Shows the image viewer while downloading, after a failure and with a picture, then the file
// viewer with a PDF, a GB 18030 text, an MP3 and an unsupported file. Each screen is left with
// onBack before the next one opens, and the new messages are saved at the end.
void ScreenshotTour::shootViewers(MessageListViewController* list) {
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    const QString base = AppConfig::url(AppConfig::Key::ServiceHost);
    AppPaths::makePrivateDirectory(PathMgr::getEnclosureCachePath());
    // Makes a message whose file counts as downloaded. The bytes are written into the enclosure
    // cache under the name PathMgr builds from the id, and the local path is set, so the viewer
    // opens the file without a request.
    auto downloaded = [&](int64_t id, const QString& name, const QByteArray& bytes) {
        VxMessage* msg = addMessage(id, name, QString(), 60);
        Enclosure* file = addFile(msg, name, bytes.size(), base);
        const QString local = PathMgr::enclosureFileName(id, 1, name);
        QFile out(PathMgr::getEnclosureAbusolutePath(local));
        if (out.open(QIODevice::WriteOnly)) out.write(bytes);
        out.close();
        file->setLocalPath(local);
        return msg;
    };
    auto presentImage = [&](VxMessage* msg) {
        auto* browser = new ImageBrowserViewController;
        browser->setMsg(msg);
        list->presentViewController(new NavigationController(browser), false);
        return browser;
    };

    // The image viewer: downloading (the service never answers), failed, shown.
    VxMessage* pending = addMessage(
        201, sample(QStringLiteral("海边全景.jpg"), QStringLiteral("Panorama.jpg")), QString(), 60);
    addFile(pending, sample(QStringLiteral("海边全景.jpg"), QStringLiteral("Panorama.jpg")), 5'400'000, base);
    // This file has no local copy, so the viewer's download waits on the silent server.
    ImageBrowserViewController* browser = presentImage(pending);
    settle(300);
    shoot(QStringLiteral("image-downloading"), QStringLiteral("ImageBrowserViewController"), QStringLiteral("downloading"));
    // The pending download is stopped before the failure is recorded, so the viewer leaves its
    // downloading state.
    pending->enclosure()->stopDownloadEnclosure();
    pending->enclosure()->setLastGetEnclosureError(Error{kHTTPRequestErrorDomain, 1, QStringLiteral("connection failed")});
    shoot(QStringLiteral("image-failed"), QStringLiteral("ImageBrowserViewController"), QStringLiteral("download failed, retry"));
    browser->onBack();
    settle(400);

    QByteArray jpeg;
    {
        // The buffer lives in its own block, so it is closed before jpeg is used.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        samplePhoto(QSize(1200, 900), QColor(100, 170, 230), QColor(60, 120, 80)).save(&buffer, "JPEG", 90);
    }
    VxMessage* photo =
        downloaded(202, sample(QStringLiteral("山谷.jpg"), QStringLiteral("Valley.jpg")), jpeg);
    // A big thumbnail is written into the enclosure cache beside the download and recorded on the
    // enclosure.
    const QString big = PathMgr::bigThumbFileName(photo->enclosure()->localPath());
    samplePhoto(QSize(960, 720), QColor(100, 170, 230), QColor(60, 120, 80)).save(PathMgr::getEnclosureAbusolutePath(big), "JPEG", 90);
    photo->enclosure()->setBigThumbLocalPath(big);
    browser = presentImage(photo);
    shoot(QStringLiteral("image-shown"), QStringLiteral("ImageBrowserViewController"), QStringLiteral("the picture"));
    // The first tap hides the bars for the picture, and the second brings them back.
    browser->handleSingleTap();
    settle(400);
    shoot(QStringLiteral("image-full-screen"), QStringLiteral("ImageBrowserViewController"), QStringLiteral("single tap: bars hidden"));
    browser->handleSingleTap();
    settle(300);
    // The wide shape is switched on for one picture and back off right after.
    WindowShell::instance()->setLandscape(true);
    shoot(QStringLiteral("image-landscape"), QStringLiteral("ImageBrowserViewController"), QStringLiteral("the wide shape"));
    WindowShell::instance()->setLandscape(false);
    browser->onBack();
    settle(400);

    // The file viewer, pushed onto the list's stack.
    NavigationController* nav = list->navigationController();
    // Each file screen is pushed onto the list's own stack and gets 600 ms to load before its
    // picture. The caller closes it with onBack.
    auto pushFile = [&](VxMessage* msg, const QString& name, const QString& state) {
        auto* viewer = new FileBrowserViewController;
        viewer->setMsg(msg);
        nav->pushViewController(viewer, false);
        settle(600);
        shoot(name, QStringLiteral("FileBrowserViewController"), state);
        return viewer;
    };
    QTemporaryDir scratch;
    const QString pdfPath = scratch.filePath(QStringLiteral("report.pdf"));
    SampleMedia::writePdf(pdfPath, sample(QStringLiteral("季度报告"), QStringLiteral("Quarterly report")), 3);
    QFile pdfFile(pdfPath);
    // If the PDF could not be opened, readAll gives an empty array and the message carries an
    // empty file.
    pdfFile.open(QIODevice::ReadOnly);
    pushFile(downloaded(203, sample(QStringLiteral("季度报告.pdf"), QStringLiteral("Report Q4.pdf")),
                        pdfFile.readAll()),
             QStringLiteral("file-pdf"), QStringLiteral("pdf"))
        ->onBack();
    settle(300);
    pushFile(downloaded(204, sample(QStringLiteral("会议记录.txt"), QStringLiteral("Minutes.txt")),
                        SampleMedia::gb18030(sample(
                            QStringLiteral("会议记录\n\n时间：周二上午十点\n地点：三楼会议室\n资料：https://"
                                           "example.org/agenda\n联系人：lina@example.org\n"),
                            QStringLiteral("Minutes\n\nWhen: Tuesday at ten\nWhere: room 3.12\nPapers: "
                                           "https://example.org/agenda\nContact: lina@example.org\n")))),
             QStringLiteral("file-text"), QStringLiteral("GB 18030 text with links"))
        ->onBack();
    settle(300);
    // 40 frames of about 26 ms make a clip of roughly one second.
    pushFile(downloaded(205, sample(QStringLiteral("录音.mp3"), QStringLiteral("Recording.mp3")),
                        SampleMedia::silentMp3(40)),
             QStringLiteral("file-mp3"), QStringLiteral("mp3 player"))
        ->onBack();
    settle(300);
    // 2048 bytes of 'z' under a .zip name, a kind the viewer reports as not supported.
    pushFile(downloaded(206, sample(QStringLiteral("安装包.zip"), QStringLiteral("Installer.zip")),
                        QByteArray(2048, 'z')),
             QStringLiteral("file-unsupported"), QStringLiteral("not supported tip"))
        ->onBack();
    settle(300);
    // Saves the messages this method added.
    store->save();
}

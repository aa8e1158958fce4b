/*
 * Gives each window scenario a fresh profile and shared state, and starts the real client against
 * a chosen service. SetUp resets the shared store and list singletons, points the profile root at
 * a new temporary folder, rereads the configuration and marks the guide and agreement as already
 * seen, so launch meets no first-run screens. launch overrides all three hosts with one address,
 * builds the AppDelegate, then blocks until the list exists and the first pull has stopped; with
 * push it also waits for a token and a listening push channel. TearDown undoes this, stopping the
 * shared pull operation before app_ is released.
 */
#include "support/WindowFixture.h"

#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/PushService.h"
#include "platform/UserDefaults.h"
#include "service/GetNewMsgOperation.h"
#include "service/ServiceHooks.h"
#include "view/GuideViewController.h"
#include "view/MessageView/MessageListViewController.h"
#include "widgets/AlertView.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"

#include <QFile>

using namespace std::chrono_literals;

namespace {
// The hosts that launch overrides together and TearDown clears again, so no override carries into
// the next test.
const AppConfig::Key kHosts[] = {AppConfig::Key::ServiceHost, AppConfig::Key::UploadHost, AppConfig::Key::FeedbackHost};
}

// The singletons are reset before the profile root changes, so none keeps objects or paths from an
// earlier test; the configuration is reloaded only after the new root is in place.
void WindowFixture::SetUp() {
    CoredataMgr::resetShared();
    MessageListViewController::resetShared();
    AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("parcelo-window2")));
    AppConfig::reload();
    registerServiceHooks();
    GuideViewController::saveFirstTimeForCurrentVersionLog();
    UserDefaults::setValue(QStringLiteral("USER_PROTOCAL"), true);
    // A second temporary folder, apart from the profile root, so a test's scripts and files never
    // sit among the profile's own data.
    scratch_ = TestSupport::makeTempDir(QStringLiteral("parcelo-window2-scratch"));
}

void WindowFixture::TearDown() {
    // The shared pull operation is stopped while app_ still exists, before the delegate and the
    // singletons it uses are torn down.
    GetNewMsgOperation::shareOperation()->stopOperation();
    app_.reset();
    MessageListViewController::resetShared();
    CoredataMgr::resetShared();
    AppPaths::setProfileRoot(QString());
    // An empty string is set for each host, which is what SetUp starts the next test with.
    for (AppConfig::Key key : kHosts) AppConfig::setOverride(key, QString());
}

// The ASSERT macros here only return from launch, not from the test, so a failed wait leaves list_
// unset and the calling test carries on.
void WindowFixture::launch(const QString& host, bool push, bool tray) {
    for (AppConfig::Key key : kHosts) AppConfig::setOverride(key, host);
    app_ = std::make_unique<AppDelegate>();
    app_->setPushEnabled(push);
    app_->setStartsInTray(tray);
    ASSERT_TRUE(app_->didFinishLaunchingWithOptions());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return app_->listViewController() != nullptr; }, 30s));
    list_ = app_->listViewController();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !GetNewMsgOperation::shareOperation()->isRunning(); }, 40s));
    // Without push there is no token or push channel to wait for.
    if (!push) return;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !User::defaultUser()->token().isEmpty(); }, 30s));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return app_->pushService()->isListening(); }, 30s));
}

AlertView* WindowFixture::alert() const { return AlertView::visibleAlert(app_->window()); }

int WindowFixture::rows() { return CoredataMgr::shareCoreDataMgr()->frcForMessages()->numberOfObjects(); }

void WindowFixture::attachDownloadedFile(VxMessage* msg, const QString& fileName, const QByteArray& bytes) {
    Enclosure* file = CoredataMgr::shareCoreDataMgr()->insertNewEnclosure();
    file->setTitle(fileName);
    file->setType(fileName.section(QLatin1Char('.'), -1));
    file->setFileSize(bytes.size());
    file->setUrl(QStringLiteral("http://127.0.0.1:1/f"));
    AppPaths::makePrivateDirectory(PathMgr::getEnclosureCachePath());
    // The local name is built from the message id, index 1 and the file name, and stored relative;
    // the cache folder is created first so the open below can succeed.
    const QString local = PathMgr::enclosureFileName(msg->msgID(), 1, fileName);
    QFile out(PathMgr::getEnclosureAbusolutePath(local));
    // On a failed open or short write the function returns before setLocalPath, so the enclosure
    // is left without a local file.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
    out.close();
    file->setLocalPath(local);
    msg->setEnclosure(file);
}

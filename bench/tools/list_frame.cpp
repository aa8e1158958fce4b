// Drives the message list offscreen for the list benchmark (bench/list_bench.sh):
//   list_frame seed DIR N   fills a profile with N stored messages
//   list_frame measure DIR  opens the list on that profile and prints, as key=value lines, the time
//                           from the start of main to the first painted list frame, the peak RSS,
//                           and the times of scroll steps of one screen height through the list.
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "service/GetNewMsgOperation.h"
#include "service/ServiceHooks.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/MessageView/MessageViewCell.h"
#include "widgets/NavigationController.h"
#include "widgets/TableView.h"
#include "widgets/WindowShell.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

// Started as the first step of main, before QApplication exists, so first_frame_ms includes
// application and profile setup.
QElapsedTimer sinceMain;

int seed(int count) {
    User* user = User::defaultUser();
    user->setToid(QStringLiteral("10001"));
    user->saveUpdate();
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    // Message i gets texts[i % 3]: i=1 gets the long text with a link, i=2 gets the empty string,
    // and i=3 gets the short text.
    const QString texts[] = {QStringLiteral("晚上七点见"),
                             QStringLiteral("资料在这里：https://example.org/a 有问题请打电话。这一段文字比较长，会折成好几行显示在消息卡片里。"),
                             QString()};
    for (int i = 1; i <= count; ++i) {
        VxMessage* msg = store->insertNewMessage();
        msg->setToid(user->toid());
        msg->setMsgID(i);
        msg->setTitle(QStringLiteral("消息 %1").arg(i));
        msg->setContent(texts[i % 3]);
        // Ids run from 1 to count and times from 1.7e9 + 1 upwards, so each later id is one second
        // newer.
        msg->setCreateTime(1.7e9 + i);
        // This is the same i % 3 == 2 case that got the empty text, so every empty-text message
        // carries a pdf enclosure instead.
        if (i % 3 == 2) {
            Enclosure* file = store->insertNewEnclosure();
            file->setTitle(QStringLiteral("文件%1.pdf").arg(i));
            file->setType(QStringLiteral("pdf"));
            file->setFileSize(1000 + i);
            file->setUrl(QStringLiteral("http://127.0.0.1:1/f%1").arg(i));
            msg->setEnclosure(file);
        }
        // Saves in batches of 5000, and the save after the loop stores the remainder. For example,
        // N=12000 saves at 5000, at 10000 and at the end.
        if (i % 5000 == 0) store->save();
    }
    store->save();
    return 0;
}

class FirstPaint : public QObject {
public:
    qint64 firstFrameMs = -1;
    // Keeps only the first Paint event that reaches a MessageViewCell. It returns false, so the
    // cell still paints normally.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (firstFrameMs < 0 && event->type() == QEvent::Paint && qobject_cast<MessageViewCell*>(watched))
            firstFrameMs = sinceMain.elapsed();
        return false;
    }
};

int measure() {
    UserDefaults::setValue(QStringLiteral("LastFreshTime"), 1.7e9);
    FirstPaint paint;
    qApp->installEventFilter(&paint);
    auto* shell = new WindowShell;
    MessageListViewController* list = MessageListViewController::shareMessageListView();
    shell->setRootViewController(new NavigationController(list));
    shell->show();
    while (paint.firstFrameMs < 0 && sinceMain.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    GetNewMsgOperation::shareOperation()->stopOperation();

    TableView* table = list->tableView();
    // Each step scrolls the content offset by one table height, which is one screen.
    const double step = table->height();
    std::vector<double> steps;
    QElapsedTimer timer;
    // LIST_FRAME_STEPS replaces the 400 steps. A value of 0 or less runs no steps, and the guard
    // below then adds a 0 so the indexing stays valid.
    const int stepCount = qEnvironmentVariableIsSet("LIST_FRAME_STEPS") ? qEnvironmentVariableIntValue("LIST_FRAME_STEPS") : 400;
    for (int i = 0; i < stepCount; ++i) {
        // Each step is timed from the offset change through the forced repaint and the pending
        // events.
        timer.start();
        table->setContentOffset(QPointF(0, table->contentOffset().y() + step), false);
        table->repaint();
        QApplication::processEvents();
        steps.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (steps.empty()) steps.push_back(0);
    // After sorting, percentiles are taken by index: with 400 steps, p50 is steps[200], p99 is
    // steps[396], and max is the last entry.
    std::sort(steps.begin(), steps.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows=%d\n", table->numberOfRows());
    std::printf("first_frame_ms=%lld\n", static_cast<long long>(paint.firstFrameMs));
    std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
    std::printf("live_cells=%d\n", table->liveCellCount());
    std::printf("scroll_step_p50_ms=%.3f\n", steps[steps.size() / 2]);
    std::printf("scroll_step_p99_ms=%.3f\n", steps[steps.size() * 99 / 100]);
    std::printf("scroll_step_max_ms=%.3f\n", steps.back());
    return paint.firstFrameMs < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    sinceMain.start();
    if (argc < 3) {
        std::fprintf(stderr, "usage: list_frame seed DIR N | measure DIR\n");
        return 2;
    }
    // This must be set before the QApplication is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(14);
    QApplication::setFont(font);
    // The profile root is set before the service hooks are registered and before seed or measure
    // touch the store.
    AppPaths::setProfileRoot(QString::fromLocal8Bit(argv[2]));
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("127.0.0.1:1"));
    registerServiceHooks();
    const QString mode = QString::fromLatin1(argv[1]);
    // "seed DIR" without N falls through to return 2. A non-numeric N becomes 0 in atoi, which
    // inserts nothing and only saves.
    if (mode == QLatin1String("seed") && argc >= 4) return seed(atoi(argv[3]));
    if (mode == QLatin1String("measure")) return measure();
    return 2;
}

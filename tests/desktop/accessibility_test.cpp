// The window as a screen reader meets it: on a real X display with the AT-SPI registry (the test runs
// inside desktop_session.py), read through the bus by atspi_reader.py with Debian's pyatspi, the way
// Orca reads it. Every control a person can press or reach with Tab on the list, the settings and a
// viewer has a name; a message card is one list item whose name says its title, time, text or file
// and where its download stands, and says it anew when that changes; an alert and a sheet are
// announced as they appear.
#include "model/CoredataMgr.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "service/MyHelper.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/ImageBrowserView/FileBrowserViewController.h"
#include "view/MessageView/FileDownloadCell.h"
#include "view/MessageView/MessagePageView.h"
#include "view/MessageView/MessageViewCell.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/Settings/ConfigViewController.h"
#include "widgets/ActionSheet.h"
#include "widgets/AlertView.h"
#include "widgets/NavigationController.h"
#include "widgets/TableView.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QProcess>
#include <QWindow>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// One object as atspi_reader.py prints it, one JSON line each. showing() needs both the "showing"
// and "visible" states, so an object that is laid out but off screen is passed over by every
// check.
struct Accessible {
    QString path, role, name, description;
    QStringList states, actions;
    bool showing() const {
        return states.contains(QStringLiteral("showing")) && states.contains(QStringLiteral("visible"));
    }
    // One-line form of the object used in failure messages.
    std::string text() const {
        return QStringLiteral("%1 [%2] name=\"%3\" description=\"%4\" states=%5")
            .arg(path, role, name, description, states.join(QLatin1Char(',')))
            .toStdString();
    }
};

// Roles a person presses or switches.
const QStringList kPushable{QStringLiteral("push button"), QStringLiteral("toggle button"),
                            QStringLiteral("check box"),   QStringLiteral("radio button"),
                            QStringLiteral("menu item"),   QStringLiteral("link")};

// The reader script's path, built from the PARCELO_SOURCE_DIR definition given at build time.
QString reader() {
    return QStringLiteral(PARCELO_SOURCE_DIR "/tests/desktop/atspi_reader.py");
}
// The interpreter that runs the reader; PARCELO_ATSPI_PYTHON overrides the /usr/bin/python3
// default.
QString python() {
    return qEnvironmentVariable("PARCELO_ATSPI_PYTHON", QStringLiteral("/usr/bin/python3"));
}

// A line that is not a JSON object (a blank line, or the quoted "ready") gives an empty object.
// readTree skips it and every event matcher here rejects it.
QJsonObject lineObject(const QByteArray& line) {
    return QJsonDocument::fromJson(line).object();
}

// Window fixture that also owns `events_`, the long-running event reader shared by listen() and
// awaitEvent().
class AccessibilityTest : public WindowFixture {
protected:
    void SetUp() override {
        // Checked before the window is built, so a run outside the X session stops at once.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run inside desktop_session.py";
        WindowFixture::SetUp();
    }
    void TearDown() override {
        // A still-running event reader is killed, waiting up to 10 seconds, before the base
        // teardown removes the window it watches.
        if (events_.state() != QProcess::NotRunning) {
            events_.kill();
            events_.waitForFinished(10000);
        }
        WindowFixture::TearDown();
    }

    // The whole tree of this process as the registry hands it out. The reader's calls are answered
    // by this process's event loop, which keeps turning while it waits.
    QList<Accessible> readTree() {
        // Separate channels keep stdout to JSON lines only, while stderr is kept for the exit-code
        // message.
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(python(), {reader(), QStringLiteral("tree"),
                                 QString::number(QCoreApplication::applicationPid())});
        // Waits by turning the event loop rather than with waitForFinished. Blocking here would
        // leave the reader's queries unanswered, and both processes would wait on each other.
        const bool done =
            TestSupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 120s);
        if (!done) process.kill();
        EXPECT_TRUE(done) << "the reader did not finish";
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QList<Accessible> objects;
        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            const QJsonObject o = lineObject(line);
            // Lines the reader marks with "error" are dropped rather than failing the read.
            if (o.isEmpty() || o.contains(QStringLiteral("error"))) continue;
            auto list = [&](const char* key) {
                QStringList values;
                for (const QJsonValue& v : o.value(QLatin1String(key)).toArray()) values << v.toString();
                return values;
            };
            objects << Accessible{o.value(QStringLiteral("path")).toString(),
                                  o.value(QStringLiteral("role")).toString(),
                                  o.value(QStringLiteral("name")).toString(),
                                  o.value(QStringLiteral("description")).toString(),
                                  list("states"),
                                  list("actions")};
        }
        // More than ten objects is taken as the sign that the window's tree reached the bus at
        // all.
        EXPECT_GT(objects.size(), 10) << "the window's objects are on the bus";
        return objects;
    }

    // Every showing object that can be pressed or reached by the keyboard has a name; answers how
    // many there were.
    int expectEveryControlNamed(const QList<Accessible>& objects, const char* screen) {
        // A control is a showing object with a pressable role or the "focusable" state. Names are
        // trimmed, so a name of spaces counts as none.
        int controls = 0;
        for (const Accessible& o : objects) {
            if (!o.showing()) continue;
            if (!kPushable.contains(o.role) && !o.states.contains(QStringLiteral("focusable"))) continue;
            ++controls;
            EXPECT_FALSE(o.name.trimmed().isEmpty()) << screen << ": a control without a name: " << o.text();
        }
        return controls;
    }

    // Answers a pointer into `objects`, valid only while that list lives unchanged. The first test
    // reassigns `objects` after each screen, so earlier pointers are not used past that.
    static const Accessible* find(const QList<Accessible>& objects,
                                  const std::function<bool(const Accessible&)>& test) {
        for (const Accessible& o : objects)
            if (o.showing() && test(o)) return &o;
        return nullptr;
    }
    static const Accessible* named(const QList<Accessible>& objects, const QString& name) {
        return find(objects, [&](const Accessible& o) { return o.name == name; });
    }

    // Waits until the window is on the display and the screen is still.
    void settle() {
        // Shows the window, waits up to 20 seconds for it to be exposed, then spins 300 ms for
        // layout to finish before the tree is read.
        app_->window()->show();
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return app_->window()->isVisible() && app_->window()->windowHandle()->isExposed(); }, 20s));
        TestSupport::spin(300ms);
    }

    // Starts listening for the program's events; answers once the reader listens.
    bool listen() {
        // Reader errors go to the test's own output, while stdout carries only event lines for
        // awaitEvent.
        events_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        events_.start(python(), {reader(), QStringLiteral("events"),
                                 QString::number(QCoreApplication::applicationPid()), QStringLiteral("90")});
        // Waits for the first line, or for the reader to exit. That line must be the JSON string
        // "ready", or listening counts as failed.
        if (!TestSupport::waitUntil(
                [&] { return events_.canReadLine() || events_.state() == QProcess::NotRunning; }, 60s))
            return false;
        if (events_.readLine().trimmed() != "\"ready\"") return false;
        // The registry tells the bridge that someone listens; the bridge sends events from then on.
        TestSupport::spin(1500ms);
        return true;
    }
    // Waits for an event that `test` accepts; the events seen meanwhile go to `seen`.
    bool awaitEvent(const std::function<bool(const QJsonObject&)>& test, QStringList* seen) {
        // Each turn drains every complete line into `seen` and stops at the first the test
        // accepts. A reader that exits ends the wait early and answers false, as does one that is
        // gone when the wait ends.
        return TestSupport::waitUntil(
                   [&] {
                       while (events_.canReadLine()) {
                           const QByteArray line = events_.readLine().trimmed();
                           seen->append(QString::fromUtf8(line));
                           if (test(lineObject(line))) return true;
                       }
                       return events_.state() == QProcess::NotRunning;
                   },
                   30s) &&
               events_.state() != QProcess::NotRunning;
    }

    QProcess events_;
};

// A text and a file are sent through the reference service to the default user, and the list must
// show both rows before anything is read.
TEST_F(AccessibilityTest, TheListTheSettingsAndAViewerNameEveryControlAndACardReadsAsOneItem) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    launch(service.host());
    const QString toid = User::defaultUser()->toid();
    ASSERT_NE(service.sendText(toid, QStringLiteral("明天上午十点开会，带上合同")), 0);
    // Each line is three CJK characters of three UTF-8 bytes plus a newline, 10 bytes. So `notes`
    // is 20 × 40 = 800 bytes, and the file card must state that size in readable form.
    const QByteArray notes = QByteArray("第一行\n第二行\n").repeated(40);
    ASSERT_NE(service.sendFile(toid, QString(), QStringLiteral("会议纪要.txt"), notes), 0);
    list_->refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 2; }, 40s));
    settle();

    // The list.
    QList<Accessible> objects = readTree();
    // The list screen must show at least four named controls.
    EXPECT_GE(expectEveryControlNamed(objects, "list"), 4);
    const Accessible* gear = named(objects, QStringLiteral("设置"));
    ASSERT_NE(gear, nullptr);
    EXPECT_EQ(gear->role, QStringLiteral("push button"));
    EXPECT_FALSE(gear->description.isEmpty()) << "the gear says what it leads to";
    const Accessible* add = named(objects, QStringLiteral("发送照片"));
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->description.isEmpty());
    // The first showing object with the "list" role is taken as the message table.
    const Accessible* table =
        find(objects, [](const Accessible& o) { return o.role == QStringLiteral("list"); });
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->name, QStringLiteral("消息列表"));
    const Accessible* menu = named(objects, QStringLiteral("菜单"));
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->description.isEmpty()) << "the card's menu says what is in it";
    const Accessible* download = named(objects, QStringLiteral("下载"));
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->description.isEmpty());

    // Each card is one list item of the list, read as title, time and what it says or carries.
    FetchedResultsController* frc = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    // With exactly two messages, sorting by enclosure gives one to each variable; two of a kind
    // would leave one null and fail the assert.
    VxMessage* text = nullptr;
    VxMessage* file = nullptr;
    for (int i = 0; i < frc->numberOfObjects(); ++i)
        (frc->objectAtIndex(i)->enclosure() ? file : text) = frc->objectAtIndex(i);
    ASSERT_TRUE(text && file);
    // createTime is in seconds and fromMSecsSinceEpoch wants milliseconds, so it is scaled by 1000
    // before the helper formats it.
    auto timeOf = [](VxMessage* msg) {
        return MyHelper::shareHelper()->getReadableTime(
            QDateTime::fromMSecsSinceEpoch(qint64(msg->createTime() * 1000)));
    };
    // A card is found as a showing list item whose name contains the given words.
    auto cardOf = [&](const QList<Accessible>& in, const QString& words) {
        return find(in, [&](const Accessible& o) {
            return o.role == QStringLiteral("list item") && o.name.contains(words);
        });
    };
    const Accessible* textCard = cardOf(objects, QStringLiteral("明天上午十点开会，带上合同"));
    ASSERT_NE(textCard, nullptr);
    // The title is compared with its whitespace collapsed.
    EXPECT_TRUE(textCard->name.startsWith(text->title().simplified())) << textCard->text();
    EXPECT_TRUE(textCard->name.contains(timeOf(text))) << textCard->text();
    // A path under the table's path shows the card is a descendant of the list in the tree.
    EXPECT_TRUE(textCard->path.startsWith(table->path + QLatin1Char('/'))) << "a card is an item of the list";
    const Accessible* fileCard = cardOf(objects, QStringLiteral("会议纪要.txt"));
    ASSERT_NE(fileCard, nullptr);
    EXPECT_TRUE(fileCard->name.contains(timeOf(file))) << fileCard->text();
    EXPECT_TRUE(
        fileCard->name.contains(MyHelper::shareHelper()->convertSizeToReadable(uint64_t(notes.size()))))
        << fileCard->text();
    // Before the click, the file card must carry the not-yet-downloaded state word.
    EXPECT_TRUE(fileCard->name.contains(QStringLiteral("未下载"))) << fileCard->text();

    // Its state is read anew as it changes: the download is pressed, the card says it is
    // downloaded (the viewer opens as the download ends).
    MessagePageView* page = nullptr;
    // Finds the page view of the file message among the cells of the rows shown.
    for (int row = 0; row < rows() && !page; ++row) {
        auto* cell = qobject_cast<MessageViewCell*>(list_->tableView()->cellForRow(row));
        if (cell && cell->msgView()->msg() == file) page = cell->msgView();
    }
    ASSERT_TRUE(page && page->downloadPanel());
    // Listening starts before the click, so the name change it causes cannot be missed.
    ASSERT_TRUE(listen());
    QStringList seen;
    page->downloadPanel()->downloadButton()->click();
    // A name change on a list item whose new name holds the downloaded state word proves the
    // card's state is announced.
    ASSERT_TRUE(awaitEvent(
        [](const QJsonObject& e) {
            return e.value(QStringLiteral("type")).toString() ==
                       QStringLiteral("object:property-change:accessible-name") &&
                   e.value(QStringLiteral("role")).toString() == QStringLiteral("list item") &&
                   e.value(QStringLiteral("name")).toString().contains(QStringLiteral("已下载"));
        },
        &seen))
        << "the card's new state is announced; events seen: " << seen.join(QLatin1Char('\n')).toStdString();
    // The page's own accessible name still carries the file's name.
    EXPECT_TRUE(page->accessibleName().contains(QStringLiteral("会议纪要.txt")));

    // The file viewer.
    NavigationController* nav = list_->navigationController();
    // The viewer counts as open only once it is on top and the navigation transition has ended.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return qobject_cast<FileBrowserViewController*>(nav->topViewController()) &&
                   !nav->isTransitioning();
        },
        30s));
    // A short spin lets the viewer finish laying out before its tree is read.
    TestSupport::spin(300ms);
    objects = readTree();
    EXPECT_GE(expectEveryControlNamed(objects, "file viewer"), 2);
    const Accessible* back = named(objects, QStringLiteral("返回"));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->description.isEmpty()) << "the bar's back button says where it goes";
    // Goes back, then waits for the list to be on top again before the settings are opened.
    qobject_cast<FileBrowserViewController*>(nav->topViewController())->onBack();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return nav->topViewController() == list_ && !nav->isTransitioning(); }, 10s));

    // The settings, with the switch of the start with the session.
    list_->onConfig();
    // The settings are presented over the list; 800 ms lets the presentation finish before
    // reading.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return list_->presentedViewController() != nullptr; }, 10s));
    TestSupport::spin(800ms);
    objects = readTree();
    EXPECT_GE(expectEveryControlNamed(objects, "settings"), 8);
    // A push button bearing the same name is passed over; the object that remains must be the
    // check box itself.
    const Accessible* autostart = find(objects, [](const Accessible& o) {
        return o.name == QStringLiteral("开机时自动启动") && o.role != QStringLiteral("push button");
    });
    ASSERT_NE(autostart, nullptr) << "the switch is named after its row";
    EXPECT_EQ(autostart->role, QStringLiteral("check box"));
    EXPECT_FALSE(autostart->description.isEmpty());
    // The switch must also report unchecked here.
    EXPECT_FALSE(autostart->states.contains(QStringLiteral("checked")));
}

TEST_F(AccessibilityTest, AnAlertAndASheetAreAnnouncedAsTheyAppear) {
    User::defaultUser()->setToid(QStringLiteral("7777"));
    User::defaultUser()->saveUpdate();
    launch(QStringLiteral("127.0.0.1:1"));
    settle();
    ASSERT_TRUE(listen());
    QStringList seen;
    // Builds a matcher for a showing change to 1 on an alert-role object with exactly `name`. The
    // sheet must present with the alert role as well.
    auto showing = [](const QString& name) {
        return [name](const QJsonObject& e) {
            return e.value(QStringLiteral("type")).toString() ==
                       QStringLiteral("object:state-changed:showing") &&
                   e.value(QStringLiteral("detail1")).toInt() == 1 &&
                   e.value(QStringLiteral("role")).toString() == QStringLiteral("alert") &&
                   e.value(QStringLiteral("name")).toString() == name;
        };
    };
    // The alert gets a title, a message and two buttons.
    auto* alert = new AlertView(QStringLiteral("清空消息"), QStringLiteral("确定要删除所有消息吗？"), nullptr,
                                {QStringLiteral("取消"), QStringLiteral("确定")}, 0);
    alert->show();
    ASSERT_TRUE(awaitEvent(showing(QStringLiteral("清空消息")), &seen))
        << "events seen: " << seen.join(QLatin1Char('\n')).toStdString();
    QList<Accessible> objects = readTree();
    const Accessible* read =
        find(objects, [](const Accessible& o) { return o.role == QStringLiteral("alert"); });
    ASSERT_NE(read, nullptr);
    // The message must be the alert's description, read after the title that forms its name.
    EXPECT_EQ(read->description, QStringLiteral("确定要删除所有消息吗？"))
        << "the message is read after the title";
    EXPECT_GE(expectEveryControlNamed(objects, "alert"), 2);
    // Pressing the first button closes the alert before the sheet is shown.
    alert->clickButtonAtIndex(0);

    auto* sheet = new ActionSheet(QStringLiteral("转发"), nullptr, QStringLiteral("取消"),
                                  {QStringLiteral("邮件"), QStringLiteral("短信")});
    // The sheet is shown inside the main window; its title must come through in the showing event.
    sheet->showInView(app_->window());
    ASSERT_TRUE(awaitEvent(showing(QStringLiteral("转发")), &seen))
        << "events seen: " << seen.join(QLatin1Char('\n')).toStdString();
    // Cancelling closes the sheet so the window is left clean for teardown.
    sheet->clickButtonAtIndex(sheet->cancelButtonIndex());
}

// The widgets Tab reaches from `start`, in order, until it comes round again.
QList<QWidget*> tabWalk(QWidget* window) {
    QList<QWidget*> walk;
    for (int i = 0; i < 60; ++i) {
        QWidget* focus = window->focusWidget();
        if (!focus || walk.contains(focus)) break;
        walk << focus;
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focus, &tab);
    }
    return walk;
}

// Each widget Tab reaches lies after the one before in reading order: inside it (a container
// before its first control), below it, or beside it to the right on the same line. Places are
// compared in their nearest common parent, so a list that scrolled meanwhile does not matter.
void expectReadingOrder(const QList<QWidget*>& walk, const char* screen) {
    // Formats a rectangle as "x,y wxh" for failure messages.
    auto text = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4")
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height())
            .toStdString();
    };
    // Every widget's name, or its objectName when it has none, joined for the failure message.
    std::string names;
    for (QWidget* w : walk)
        names +=
            (w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName()).toStdString() + " | ";
    // For each step, climbs from the earlier widget to the nearest parent holding the later one.
    for (int i = 1; i < walk.size(); ++i) {
        QWidget* common = walk[i - 1];
        while (common && common != walk[i] && !common->isAncestorOf(walk[i])) common = common->parentWidget();
        ASSERT_NE(common, nullptr);
        if (common == walk[i - 1]) continue;  // inside it
        const QRect before(walk[i - 1]->mapTo(common, QPoint(0, 0)), walk[i - 1]->size());
        const QRect after(walk[i]->mapTo(common, QPoint(0, 0)), walk[i]->size());
        // Example: previous y=0 h=40, next y=30 h=20 gives a threshold of 0 + min(40,20)/2 = 10,
        // and 30 ≥ 10 counts as below. Beside needs the centres within half the larger height
        // vertically (centres 20 and 40: 20 < 20 fails) and a left edge strictly further right.
        const bool below = after.top() >= before.top() + qMin(before.height(), after.height()) / 2;
        const bool beside =
            qAbs(after.center().y() - before.center().y()) < qMax(before.height(), after.height()) / 2 &&
            after.left() > before.left();
        EXPECT_TRUE(below || beside) << screen << ": Tab goes from " << names << " step " << i << ": "
                                     << text(before) << " then " << text(after);
    }
}

// The walk starts from the list's left bar button, given focus as if by Tab.
TEST_F(AccessibilityTest, TabFollowsTheReadingOrder) {
    User::defaultUser()->setToid(QStringLiteral("7777"));
    User::defaultUser()->saveUpdate();
    launch(QStringLiteral("127.0.0.1:1"));
    settle();
    WindowShell* window = app_->window();
    window->activateWindow();
    ASSERT_NE(list_->leftBarButton(), nullptr);
    list_->leftBarButton()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> walk = tabWalk(window);
    EXPECT_GE(walk.size(), 3) << "the gear, +, the list";
    expectReadingOrder(walk, "list");
    // After a full round, focus must be back on the first widget.
    EXPECT_EQ(window->focusWidget(), walk.first()) << "Tab comes round to the gear";

    list_->onConfig();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return list_->presentedViewController() != nullptr; }, 10s));
    TestSupport::spin(800ms);
    // The presented controller must be a NavigationController; focus starts on its top
    // controller's left bar button.
    auto* nav = qobject_cast<NavigationController*>(list_->presentedViewController());
    ASSERT_NE(nav, nullptr);
    QWidget* first = nav->topViewController()->leftBarButton();
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::TabFocusReason);
    walk = tabWalk(window);
    EXPECT_GE(walk.size(), 9) << "the bar's button and every row";
    expectReadingOrder(walk, "settings");
    // Focus coming back to the bar button shows the walk stayed within the settings.
    EXPECT_EQ(window->focusWidget(), walk.first()) << "Tab comes round within the settings, never to the list under them";
}

}  // namespace

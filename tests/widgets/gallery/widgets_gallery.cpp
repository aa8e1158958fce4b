// Renders the widgets in the states a person meets them to PNG files, for a look at them:
//   widgets_gallery OUTDIR [images.rcc]
// The optional resource file holds the art (":/images/..."); without it the missing images show as
// the loud stand-in.
#include "widgets/ActionSheet.h"
#include "widgets/AlertView.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/ImageButton.h"
#include "widgets/NavigationController.h"
#include "widgets/PopTipView.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/RefreshTableHeaderView.h"
#include "widgets/StatusBarOverlay.h"
#include "widgets/StatusStrip.h"
#include "widgets/TableView.h"
#include "widgets/ImageNamed.h"
#include "widgets/WindowShell.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QResource>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Runs the event loop for ms milliseconds so that animations and queued layout finish before a
// grab; each processEvents pass is capped at 10 ms so the clock is checked often.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A white card with a title and a line of text, standing in for a message page.
class SampleCell : public TableViewCell {
public:
    // The identifier matches the one cellForRow dequeues with, so a recycled cell is always a
    // SampleCell and the static_cast there holds.
    SampleCell() : TableViewCell(QStringLiteral("sample")) {}
    void setText(const QString& title, const QString& body) {
        title_ = title;
        body_ = body;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Insets the card 4 left, 8 top, 12 right and 7 bottom; a 320 x 110 cell gives a 304 x 95
        // card at (4, 8).
        const QRect card = rect().adjusted(4, 8, -12, -7);
        // The third argument is the top cap height, as in the stretch test in
        // image_animation_test.cpp, so the top 20 pixels of the art keep their shape.
        p.drawPixmap(card, ImageNamed::stretchable(QStringLiteral("message_page.png"), card.size(), 20, 0));
        p.setPen(QColor(60, 60, 60));
        QFont f = font();
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        // The title starts 10 pixels inside the card and the body 40, so at these pixel sizes the
        // bold title line and the wrapped body do not overlap.
        p.drawText(card.adjusted(14, 10, -14, 0), Qt::AlignLeft | Qt::AlignTop, title_);
        f.setBold(false);
        f.setPixelSize(15);
        p.setFont(f);
        p.drawText(card.adjusted(14, 40, -14, -10), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, body_);
    }

private:
    QString title_, body_;
};

class SampleList : public QObject, public TableViewDataSource, public TableViewDelegate,
                   public RefreshTableHeaderDelegate {
public:
    // Thirty rows, more than one screen, so the list can scroll and the pull header has room.
    int numberOfRows(TableView*) override { return 30; }
    TableViewCell* cellForRow(TableView* t, int row) override {
        // A null return means no cell waits for reuse, so a new one is made.
        auto* cell = static_cast<SampleCell*>(t->dequeueReusableCell(QStringLiteral("sample")));
        if (!cell) cell = new SampleCell;
        cell->setText(QStringLiteral("来自网页的消息 %1").arg(row + 1),
                      QStringLiteral("今天下午三点把合同扫描件发到这里，附件见下方。第 %1 条。").arg(row + 1));
        return cell;
    }
    // Rows 1, 4, 7 and so on are 150 tall and the rest 110, so the shot shows mixed heights.
    double heightForRow(TableView*, int row) override { return row % 3 == 1 ? 150 : 110; }
    bool canEditRow(TableView*, int) override { return true; }
    // Forwards every scroll to the pull header so its state follows the offset.
    void scrollViewDidScroll(TableView* t) override {
        if (header) header->refreshScrollViewDidScroll(t);
    }
    // Set when the header triggers a refresh and read back by it; nothing in the gallery clears
    // it.
    void refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView*) override { loading = true; }
    bool refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView*) override { return loading; }
    QDateTime refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView*) override {
        // A fixed time, so the header's "last updated" text is the same on every run.
        return QDateTime(QDate(2026, 12, 12), QTime(21, 30, 5));
    }
    RefreshTableHeaderView* header = nullptr;
    bool loading = false;
};

class ListScreen : public ViewController {
public:
    // The header is stored in data only after the data source and delegate are set, and
    // scrollViewDidScroll checks it for null until then.
    explicit ListScreen(SampleList* data) : table(new TableView(this)) {
        setTitle(QStringLiteral("快递号: 80012345"));
        setLeftBarButton(CustomNavigationBar::imageButton(QStringLiteral("set_button.png"),
                                                          QStringLiteral("set_button_press.png")));
        setRightBarButton(CustomNavigationBar::imageButton(QStringLiteral("add.png")));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(table);
        table->setDataSource(data);
        table->setDelegate(data);
        data->header = new RefreshTableHeaderView(table, data);
    }
    TableView* table;
};

}  // namespace

int main(int argc, char** argv) {
    // The platform is chosen when QApplication is built, so offscreen must be set first; no
    // display is needed to render.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Without an argument the PNG files go to a folder named widgets_gallery in the working
    // directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("widgets_gallery");
    // Registered before any screen loads an image, so the ":/images/..." names can resolve.
    if (argc > 2) QResource::registerResource(QString::fromLocal8Bit(argv[2]));
    QDir().mkpath(out);
    // Every shot first spins 450 ms, so a layer shown just before has finished its animation.
    auto save = [&](QWidget* w, const QString& name) {
        spin(450);
        w->grab().save(out + QLatin1Char('/') + name + QStringLiteral(".png"));
    };

    SampleList data;
    WindowShell shell;
    auto* list = new ListScreen(&data);
    auto* nav = new NavigationController(list);
    nav->navigationBar()->setShadow(true);
    shell.setRootViewController(nav);
    shell.show();
    list->table->reloadData();
    shell.statusStrip()->setNetworkActivityIndicatorVisible(true);
    shell.setBadge(3);
    save(&shell, QStringLiteral("01_list"));

    // A negative offset pulls the list 80 points past its top, showing the pull header in its idle
    // state; the offset is put back right after the shot.
    list->table->setContentOffset(QPointF(0, -80), false);
    save(&shell, QStringLiteral("02_pull_idle"));
    list->table->setContentOffset(QPointF(0, 0), false);

    // Ending the drag at the trigger offset starts a refresh, so the shot shows the header
    // loading.
    list->table->setContentOffset(QPointF(0, -RefreshTableHeaderView::kTriggerOffset), false);
    data.header->refreshScrollViewDidEndDragging(list->table);
    save(&shell, QStringLiteral("03_pull_loading"));
    // Loading ends and the 400 ms spin lets the header move away before the next shot.
    data.header->refreshScrollViewDataSourceDidFinishedLoading(list->table);
    spin(400);

    list->table->showDeleteButtonForRow(1);
    save(&shell, QStringLiteral("04_swipe_delete"));
    list->table->hideDeleteButton();

    auto* alert = new AlertView(QString(), QStringLiteral("确认删除本条消息？"), nullptr,
                                {QStringLiteral("确认"), QStringLiteral("取消")}, 1);
    alert->show();
    save(&shell, QStringLiteral("05_alert"));
    // Each layer is dismissed through its click hook after its shot, so every later shot shows one
    // layer only; here index 1 is the cancel button.
    alert->clickButtonAtIndex(1);

    auto* agreement = new AlertView(QStringLiteral("用户协议"), QStringLiteral("请阅读并同意以下条款"), nullptr,
                                    {QStringLiteral("不同意"), QStringLiteral("同意")}, 0);
    auto* browser = new QTextBrowser;
    browser->setHtml(QStringLiteral("<h3>OrvixParcelo 使用协议</h3>") +
                     QStringLiteral("<p>本软件把网页上发送的文字和文件投递到您的手机。请勿用于传播违法内容。</p>").repeated(8));
    agreement->setAccessoryWidget(browser);
    agreement->show();
    save(&shell, QStringLiteral("06_alert_accessory"));
    agreement->clickButtonAtIndex(1);

    auto* sheet = new ActionSheet(QStringLiteral("请选择需要的操作"), nullptr, QStringLiteral("取消"),
                                  {QStringLiteral("短信转发"), QStringLiteral("邮件转发")});
    sheet->showInView(&shell);
    save(&shell, QStringLiteral("07_action_sheet"));
    // Index 2 is the cancel button: the two other buttons count 0 and 1.
    sheet->clickButtonAtIndex(2);

    // The first overlay shows the failure image in custom-view mode; the second below stays in its
    // default mode with only a label.
    ProgressOverlay* hud = ProgressOverlay::showHUDAddedTo(nav, false);
    hud->setMode(ProgressOverlay::CustomView);
    hud->setCustomView(ImageNamed::pixmap(QStringLiteral("wrong.png")));
    hud->setLabelText(QStringLiteral("哎呀，网络有问题，请重试!"));
    save(&shell, QStringLiteral("08_overlay_failure"));
    // Hidden without animation, so the next overlay is added to a clear screen.
    hud->hide(false);
    hud = ProgressOverlay::showHUDAddedTo(nav, false);
    hud->setLabelText(QStringLiteral("正在加载..."));
    save(&shell, QStringLiteral("09_overlay_spinner"));
    hud->hide(false);

    // Two 230 x 45 buttons placed 50 apart fill the 95-pixel-high panel.
    auto* panel = new QWidget;
    panel->resize(230, 95);
    auto* camera = new ImageButton(QStringLiteral("uploadfromcamera.png"), {}, QSize(230, 45), panel);
    camera->move(0, 0);
    auto* album = new ImageButton(QStringLiteral("uploadfromalbum.png"), {}, QSize(230, 45), panel);
    album->move(0, 50);
    auto* tip = new PopTipView(panel);
    // Points at the bar's add button and is shown in the shell without animation.
    tip->presentPointingAtView(nav->navigationBar()->rightButton(), &shell, false);
    save(&shell, QStringLiteral("10_pop_tip"));
    tip->dismissAnimated(false);

    // A two-second message, photographed during the 450 ms wait in save.
    StatusBarOverlay::sharedInstance()->postImmediateMessage(QStringLiteral("复制成功"), 2.0, false);
    save(&shell, QStringLiteral("11_status_message"));

    auto* preview = new ViewController;
    preview->setTitle(QStringLiteral("预览"));
    auto* dark = new NavigationController(preview);
    dark->navigationBar()->setTranslucentBlack(true);
    preview->setLeftBarButton(CustomNavigationBar::textButton(QStringLiteral("返回")));
    preview->setRightBarButton(CustomNavigationBar::textButton(QStringLiteral("发送")));
    QPalette pal = preview->palette();
    pal.setColor(QPalette::Window, Qt::black);
    preview->setPalette(pal);
    // The dark strip goes with the black bar and black page of the presented screen.
    shell.statusStrip()->setDarkStyle(true);
    list->presentViewController(dark, false);
    save(&shell, QStringLiteral("12_black_bar_presented"));
    // Returns without app.exec(): every shot was already drawn during the spins in save.
    return 0;
}

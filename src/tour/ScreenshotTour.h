#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

class WindowShell;

// Renders every screen and state of the window client with sample data into PNG files, and lists
// them in index.txt (file name, the screen's class, the state shown). Runs in a profile of its own,
// against a service address that accepts connections and never answers, so nothing it shows
// depends on the network.
class ScreenshotTour {
public:
    // `suffix` goes between a picture's name and ".png" ("08-list-detail.dark.png"), so that the sets of
    // several runs (dark, 2×) share one folder and one index.
    explicit ScreenshotTour(const QString& directory, const QString& suffix = QString());
    // Answers the process exit status.
    int run();

private:
    void seedMessages();
    // The settings stack and every screen it opens.
    void shootSettings(class MessageListViewController* list);
    // The image and file viewers over sample attachments.
    void shootViewers(class MessageListViewController* list);
    // The desktop's own states: the autostart switch, a dropped file that is no picture.
    void shootDesktop(class MessageListViewController* list);
    void shoot(const QString& name, const QString& screenClass, const QString& state);
    static void settle(int milliseconds);

    QDir dir_;
    QString suffix_;
    QStringList index_;
    WindowShell* shell_ = nullptr;
    int counter_ = 0;
};

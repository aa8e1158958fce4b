#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include "app/WindowLanguage.h"

class WindowShell;

// Renders every screen and state of the window client with sample data into PNG files, and lists
// them in index.txt (file name, the screen's class, the state shown). Runs in a profile of its own,
// against a service address that accepts connections and never answers, so nothing it shows
// depends on the network.
class ScreenshotTour {
public:
    // English pictures check that each text fits its place. `suffix` goes between a picture's name and
    // ".png" ("08-list-detail.en.png", "08-list-detail.dark.png"), so that the sets of several runs
    // (English, dark, 2×) share one folder and one index.
    ScreenshotTour(const QString& directory, WindowLanguage::Language language, const QString& suffix = QString());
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
    void checkFit(const QString& picture);
    // The sample data of the language the tour renders: what a sender of that language would send.
    QString sample(const QString& chinese, const QString& english) const;
    static void settle(int milliseconds);

    QDir dir_;
    WindowLanguage::Language language_;
    QStringList misfits_;  // texts that did not fit, one line each
    QString suffix_;
    QStringList index_;
    WindowShell* shell_ = nullptr;
    int counter_ = 0;
};

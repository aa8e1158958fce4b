#pragma once

#include "app/AppDelegate.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

class AlertView;
class VxMessage;
class MessageListViewController;

// A fresh profile whose owner has seen the guide and accepted the agreement, and the window client
// started against a given service host: a new profile registers first, then the list shows.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the window with every host pointing at `host` and waits for the list and its first pull;
    // with `push` the push channel runs too and the wait includes the service knowing its token;
    // with `tray` it starts as the session starts it, hidden in the tray.
    void launch(const QString& host, bool push = false, bool tray = false);
    AlertView* alert() const;
    static int rows();
    // Gives the stored message `msg` an attachment named `fileName` whose `bytes` are already on disk,
    // as after its download.
    static void attachDownloadedFile(VxMessage* msg, const QString& fileName, const QByteArray& bytes);
    // A folder of the test's own for scripts and files.
    const QString& scratch() const { return scratch_; }

    std::unique_ptr<AppDelegate> app_;
    MessageListViewController* list_ = nullptr;

private:
    QString scratch_;
};

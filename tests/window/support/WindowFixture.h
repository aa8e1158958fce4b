#pragma once

#include "app/AppDelegate.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

class AlertView;
class MessageListViewController;

// A fresh profile whose owner has seen the guide and accepted the agreement, and the window client
// started against a given service host: a new profile registers first, then the list shows.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the window with every host pointing at `host` and waits for the list and its first pull;
    // with `push` the push channel runs too and the wait includes the service knowing its token.
    void launch(const QString& host, bool push = false);
    AlertView* alert() const;
    static int rows();
    // A folder of the test's own for scripts and files.
    const QString& scratch() const { return scratch_; }

    std::unique_ptr<AppDelegate> app_;
    MessageListViewController* list_ = nullptr;

private:
    QString scratch_;
};

#include <gtest/gtest.h>

#include <QApplication>

// Every test binary runs inside an application object so that main-thread checks, queued calls
// and timers behave as they do in the programs.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

// The list of messages handed to `watch --exec`: what never ran comes back at the next start,
// what ran does not, and the list is shortened to what is open; a command that cannot start is
// reported and counts as run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "TestSupport.h"
#include "cli/ArrivalCommand.h"
#include "platform/AppPaths.h"

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(ArrivalCommand, SplitsWithoutAShell) {
    const struct {
        const char* command;
        QStringList words;
    } cases[] = {
        {"notify-send Parcelo", {"notify-send", "Parcelo"}},
        {R"(xargs -0 notify-send "New message")", {"xargs", "-0", "notify-send", "New message"}},
        {R"(sh -c "echo $PARCELO_ID; rm -rf x" *)", {"sh", "-c", "echo $PARCELO_ID; rm -rf x", "*"}},
        {R"(say "a """quoted""" word")", {"say", R"(a "quoted" word)"}},
        {"   ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArrivalCommand::split(QString::fromUtf8(c.command)), c.words) << c.command;
}

TEST(ArrivalCommand, WhatNeverRanComesBackAtTheNextStart) {
    AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("arrival-profile")));
    QStringList problems;
    {
        ArrivalCommand first({"/nonexistent/parcelo-command"}, 5,
                             [&](const QString& text) { problems << text; });
        QString problem;
        ASSERT_TRUE(first.open(&problem)) << problem.toStdString();
        EXPECT_TRUE(first.unfinished().empty());
        first.remember({11, 12, 13});
        first.forget(12);
        // 11 cannot start: reported, and counted as run.
        first.enqueue({11, QStringLiteral("text"), {}, {}, {}, -1, {}});
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !problems.isEmpty(); }));
        first.stop();
    }
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.front().startsWith("the command for message 11 could not start"))
        << problems.front().toStdString();

    ArrivalCommand second({"true"}, 5, [&](const QString& text) { problems << text; });
    QString problem;
    ASSERT_TRUE(second.open(&problem)) << problem.toStdString();
    EXPECT_EQ(second.unfinished(), std::vector<int64_t>{13});
    EXPECT_EQ(readFile(ArrivalCommand::ledgerPath()), QByteArray("queued 13\n"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(ArrivalCommand::ledgerPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace

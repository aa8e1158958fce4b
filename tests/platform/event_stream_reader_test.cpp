// The push stream's event reader must give the same events however the network cuts the stream:
// each row is read whole, cut in two at every position, and byte by byte.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include "platform/EventStreamReader.h"

namespace {

struct Row {
    const char* name;
    QByteArray stream;
    QList<QByteArray> events;
    qsizetype pending;  // bytes held at the end
};

const Row kRows[] = {
    {"one event", "data: {\"a\":1}\n\n", {"{\"a\":1}"}, 0},
    {"CR LF line ends", "data: {\"a\":1}\r\n\r\n", {"{\"a\":1}"}, 0},
    {"data lines joined, one space dropped, other fields ignored",
     "id: 4\ndata:{\"a\":\ndata:  1}\nevent: x\n\n",
     {"{\"a\":\n 1}"},
     0},
    {"comments and events without data give nothing", ": keep-alive\n\nid: 5\n\n\n\ndata\n\n", {}, 0},
    {"an empty data line is data", "data:\n\n", {""}, 0},
    {"unended event is held", "data: {\"a\":1}\n\ndata: {\"b\"", {"{\"a\":1}"}, 10},
    // Once read as "data:x\r" whole but as "data:x" when cut right after the CR LF: line ends were
    // rewritten again in bytes already rewritten.
    {"CR before a CR LF, cut anywhere", "data:x\r\r\n\n", {"x\r"}, 0},
    {"a lone CR does not end a line", "data:a\rdata:b\n\n", {"a\rdata:b"}, 0},
};

QList<QByteArray> readInPieces(const QByteArray& stream, const QList<qsizetype>& cuts, qsizetype* pending) {
    EventStreamReader reader;
    QList<QByteArray> events;
    qsizetype at = 0;
    for (qsizetype cut : cuts) {
        events += reader.feed(QByteArrayView(stream).sliced(at, cut - at));
        at = cut;
    }
    events += reader.feed(QByteArrayView(stream).sliced(at));
    *pending = reader.pending();
    return events;
}

TEST(EventStreamReader, SameEventsWholeCutInTwoAndByteByByte) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        qsizetype pending = -1;
        EXPECT_EQ(readInPieces(row.stream, {}, &pending), row.events);
        EXPECT_EQ(pending, row.pending);
        for (qsizetype cut = 1; cut < row.stream.size(); ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(readInPieces(row.stream, {cut}, &pending), row.events);
            EXPECT_EQ(pending, row.pending);
        }
        QList<qsizetype> everyByte;
        for (qsizetype cut = 1; cut < row.stream.size(); ++cut) everyByte.append(cut);
        EXPECT_EQ(readInPieces(row.stream, everyByte, &pending), row.events);
        EXPECT_EQ(pending, row.pending);
    }
}

TEST(EventStreamReader, ResetForgetsTheUnendedEvent) {
    EventStreamReader reader;
    EXPECT_TRUE(reader.feed("data: {\"old\":1}\ndata: {\"cut").isEmpty());
    EXPECT_GT(reader.pending(), 0);
    reader.reset();
    EXPECT_EQ(reader.pending(), 0);
    EXPECT_EQ(reader.feed("data: {\"new\":1}\n\n"), QList<QByteArray>{"{\"new\":1}"});
}

}  // namespace

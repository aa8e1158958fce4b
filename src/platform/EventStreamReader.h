#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The framing of a Server-Sent Events stream, as the push channel sends it: lines end with LF or
// CR LF, an empty line ends an event, and the event's payload is its `data:` lines (one space
// after the colon dropped) joined with LF. Other fields and comments are ignored, and an event
// without a data line gives nothing. The bytes may be cut anywhere between reads: the events are
// the same however the stream was cut.
class EventStreamReader {
public:
    // Takes the next bytes of the stream; answers the payloads of the events they end, in order.
    QList<QByteArray> feed(QByteArrayView bytes);
    // Bytes held for the event not ended yet (its data so far and its unfinished line).
    qsizetype pending() const { return line_.size() + data_.size(); }
    // Forgets everything held, for a new stream.
    void reset();

private:
    void takeLine(QList<QByteArray>* events);

    QByteArray line_;  // the unfinished line, up to the read's end
    QByteArray data_;
    bool hasData_ = false;
};

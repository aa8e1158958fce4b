#include "platform/EventStreamReader.h"

QList<QByteArray> EventStreamReader::feed(QByteArrayView bytes) {
    QList<QByteArray> events;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0) {
            line_.append(bytes.sliced(at));
            break;
        }
        line_.append(bytes.sliced(at, end - at));
        at = end + 1;
        takeLine(&events);
        line_.clear();
    }
    return events;
}

void EventStreamReader::reset() {
    line_.clear();
    data_.clear();
    hasData_ = false;
}

void EventStreamReader::takeLine(QList<QByteArray>* events) {
    // A line is judged only once its LF has come, so a CR at the end of one read and the LF at the
    // start of the next make the same line end as both in one read.
    QByteArrayView line(line_);
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) {
        if (hasData_) events->append(data_);
        data_.clear();
        hasData_ = false;
        return;
    }
    if (!line.startsWith("data:")) return;  // comments, keep-alives, other fields
    line = line.sliced(5);
    if (line.startsWith(' ')) line = line.sliced(1);
    if (hasData_) data_ += '\n';
    data_ += line;
    hasData_ = true;
}

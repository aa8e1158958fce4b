#pragma once

#include <QObject>

// Counts the emissions of one signal (the records' signals carry no arguments worth keeping) for
// as long as the counter lives: a counter that went out of scope must not count into the stack
// slot of the next one.
class SignalCounter {
public:
    template <class Sender, class Signal> SignalCounter(Sender* sender, Signal signal) {
        connection_ = QObject::connect(sender, signal, sender, [this] { ++count_; });
    }
    ~SignalCounter() { QObject::disconnect(connection_); }
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;
    int count() const { return count_; }

private:
    int count_ = 0;
    QMetaObject::Connection connection_;
};

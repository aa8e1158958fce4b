#pragma once

#include <QObject>

// Counts the emissions of one signal (the records' signals carry no arguments worth keeping).
class SignalCounter {
public:
    template <class Sender, class Signal> SignalCounter(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, sender, [this] { ++count_; });
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

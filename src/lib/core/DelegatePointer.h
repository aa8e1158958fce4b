#pragma once

#include "lib/core/Check.h"

#include <QObject>
#include <QPointer>

// How an operation, a widget or a helper holds its delegate (or data source): not owned, and never
// called once the delegate is gone. Screens come and go while operations, alerts, sheets and tables
// outlive them.
//
// A delegate interface is a plain abstract class, but whoever implements it must also be a QObject
// (the screens are widgets, the command-line steps and the deletion retrier are objects). The
// QObject part is tracked with a QPointer, so a delegate destroyed without detaching reads as no
// delegate at all instead of a dangling pointer. Setting a delegate that is not a QObject is a
// programming error and stops the program at once, where the mistake is made, rather than when a
// result arrives after the delegate went away.
template <class Interface>
class DelegatePointer {
public:
    DelegatePointer() = default;
    explicit DelegatePointer(Interface* delegate) { *this = delegate; }
    DelegatePointer(const DelegatePointer&) = delete;
    DelegatePointer& operator=(const DelegatePointer&) = delete;

    DelegatePointer& operator=(Interface* delegate) {
        if (delegate == nullptr) {
            object_.clear();
            interface_ = nullptr;
            return *this;
        }
        QObject* object = dynamic_cast<QObject*>(delegate);
        PARCELO_CHECK(object != nullptr, "[delegate isKindOfClass:[QObject class]]");
        object_ = object;
        interface_ = delegate;
        return *this;
    }

    // The delegate, or nullptr when none is set or the one set has been destroyed.
    Interface* get() const { return object_.isNull() ? nullptr : interface_; }
    explicit operator bool() const { return get() != nullptr; }
    Interface* operator->() const { return get(); }

private:
    QPointer<QObject> object_;
    Interface* interface_ = nullptr;
};

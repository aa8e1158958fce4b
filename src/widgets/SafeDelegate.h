#pragma once

#include "lib/core/Check.h"

#include <QObject>
#include <QPointer>

// A delegate interface pointer that goes quiet when the object behind it is destroyed. Screens come and
// go while alerts, sheets and tables outlive them; holding the interface next to a QPointer to the same
// object means a callback after the screen's destruction is simply dropped instead of touching freed memory.
template <class Interface>
class SafeDelegate {
public:
    SafeDelegate() = default;
    explicit SafeDelegate(Interface* d) { reset(d); }

    void reset(Interface* d) {
        if (!d) {
            object_.clear();
            interface_ = nullptr;
            return;
        }
        QObject* object = dynamic_cast<QObject*>(d);
        PARCELO_CHECK(object != nullptr, "dynamic_cast<QObject*>(delegate) != nullptr");
        object_ = object;
        interface_ = d;
    }
    Interface* get() const { return object_ ? interface_ : nullptr; }
    Interface* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    QPointer<QObject> object_;
    Interface* interface_ = nullptr;
};

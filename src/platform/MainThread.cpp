#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <memory>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace {

void invokeQueued(QObject* target, std::function<void()> call) {
#if defined(__SANITIZE_THREAD__)
    // Qt hands the call over under a lock inside its own library, which ThreadSanitizer does not
    // see (Qt is not built with it). Without help every posted call would be reported as a race
    // between the thread that posted it and the thread that runs it. The call travels in a box
    // released here and acquired there, and the writes Qt's inline code makes while queuing (the
    // box's pointer) are left out, since the lock orders them all the same.
    auto box = std::make_shared<std::function<void()>>(std::move(call));
    __tsan_release(box.get());
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    QMetaObject::invokeMethod(
        target,
        [box] {
            __tsan_acquire(box.get());
            (*box)();
        },
        Qt::QueuedConnection);
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
#else
    QMetaObject::invokeMethod(target, std::move(call), Qt::QueuedConnection);
#endif
}

}  // namespace

namespace MainThread {

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void post(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    PARCELO_CHECK(app != nullptr, "QCoreApplication::instance()");
    invokeQueued(app, std::move(call));
}

void postTo(QObject* context, std::function<void()> call) {
    PARCELO_CHECK(context != nullptr, "context");
    invokeQueued(context, std::move(call));
}

}  // namespace MainThread

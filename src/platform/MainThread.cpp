#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace MainThread {

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void post(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    PARCELO_CHECK(app != nullptr, "QCoreApplication::instance()");
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

void postTo(QObject* context, std::function<void()> call) {
    PARCELO_CHECK(context != nullptr, "context");
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

}  // namespace MainThread

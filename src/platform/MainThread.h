#pragma once

#include "lib/core/Check.h"

#include <functional>

class QObject;

// The main thread is the thread of the application object. Every record access, screen, service
// operation and delegate callback happens there.
namespace MainThread {
bool isMainThread();

// Queues `call` on the main thread's event loop. Called on the main thread it runs on the next
// turn of the loop, never synchronously, so a caller can finish its own work first.
void post(std::function<void()> call);

// Queues `call` on the thread that owns `context`, through that thread's event loop. The call is
// dropped if `context` is destroyed before it runs.
void postTo(QObject* context, std::function<void()> call);
}  // namespace MainThread

#define PARCELO_CHECK_MAIN_THREAD() PARCELO_CHECK(MainThread::isMainThread(), "[NSThread isMainThread]")

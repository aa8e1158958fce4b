#include "net/NetworkManager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <optional>

#include "lib/core/Check.h"
#include "platform/MainThread.h"

namespace {
// Priority of the network thread, on the 0.0 to 1.0 scale of Operation::threadPriority().
constexpr double kNetworkThreadPriority = 0.3;

// One context object per thread that ever submitted an operation. It lives in that thread, so a
// call queued to it runs in that thread's event loop. The map entries share it, so a thread that
// ends while one of its operations is still running leaves a valid (if never served) target.
std::shared_ptr<QObject> currentThreadContext() {
    thread_local std::shared_ptr<QObject> context = std::make_shared<QObject>();
    return context;
}

std::atomic<NetworkManager*> sharedInstance{nullptr};
std::mutex sharedInstanceLock;
}  // namespace

NetworkManager* NetworkManager::sharedManager() {
    NetworkManager* manager = sharedInstance.load(std::memory_order_acquire);
    if (manager != nullptr) return manager;
    std::lock_guard<std::mutex> lock(sharedInstanceLock);
    manager = sharedInstance.load(std::memory_order_relaxed);
    if (manager == nullptr) {
        manager = new NetworkManager();
        sharedInstance.store(manager, std::memory_order_release);
    }
    return manager;
}

NetworkManager::NetworkManager()
    : queueForNetworkManagement_(std::make_unique<OperationQueue>(QStringLiteral("NetworkManagement"))),
      queueForNetworkTransfers_(std::make_unique<OperationQueue>(QStringLiteral("NetworkTransfer"))),
      queueForCPU_(std::make_unique<OperationQueue>(QStringLiteral("CPU"))) {
    // The first caller may be any thread, possibly one that ends soon; the manager belongs to the
    // main thread, where its activity signal is emitted.
    if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());

    queueForNetworkManagement_->setMaxConcurrentOperationCount(2147483647);
    queueForNetworkTransfers_->setMaxConcurrentOperationCount(4);
    // The CPU queue keeps the default width, the machine's ideal thread count.

    networkRunLoopThread_ = QThread::create([] {
        PARCELO_CHECK(!MainThread::isMainThread(), "![NSThread isMainThread]");
        OperationQueue::applyThreadPriority(kNetworkThreadPriority);
        // QEventLoop::exec() sleeps in the event dispatcher while nothing is posted, so the thread
        // costs nothing while idle. Leaving the loop (QThread::quit) only starts a fresh one: the
        // thread serves for the whole process.
        for (;;) {
            QEventLoop loop;
            loop.exec();
        }
    });
    networkRunLoopThread_->setObjectName(QStringLiteral("networkRunLoopThread"));
    networkRunLoopThread_->start();
}

NetworkManager::~NetworkManager() {
    PARCELO_CHECK(false, "NetworkManager is never destroyed");
}

void NetworkManager::addCPUOperation(std::shared_ptr<Operation> operation, QObject* target, Action action) {
    addOperation(std::move(operation), queueForCPU_.get(), target, std::move(action));
}

void NetworkManager::addNetworkManagementOperation(std::shared_ptr<Operation> operation, QObject* target,
                                                   Action action) {
    if (operation != nullptr && operation->runLoopThread() == nullptr)
        operation->setRunLoopThread(networkRunLoopThread_);
    addOperation(std::move(operation), queueForNetworkManagement_.get(), target, std::move(action));
}

void NetworkManager::addNetworkTransferOperation(std::shared_ptr<Operation> operation, QObject* target,
                                                 Action action) {
    if (operation != nullptr && operation->runLoopThread() == nullptr)
        operation->setRunLoopThread(networkRunLoopThread_);
    addOperation(std::move(operation), queueForNetworkTransfers_.get(), target, std::move(action));
}

void NetworkManager::addOperation(std::shared_ptr<Operation> operation, OperationQueue* queue,
                                  QObject* target, Action action) {
    PARCELO_CHECK(operation != nullptr, "operation != nil");
    PARCELO_CHECK(queue != nullptr, "queue != nil");
    PARCELO_CHECK(target != nullptr, "target != nil");
    PARCELO_CHECK(action != nullptr, "action != nil");

    if (queue == queueForNetworkTransfers_.get()) {
        MainThread::post([this] { incrementRunningNetworkTransferCount(); });
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PARCELO_CHECK(runningOperationToTargetMap_.find(operation) == runningOperationToTargetMap_.end(),
                      "CFDictionaryGetValue(self->_runningOperationToTargetMap, operation) == NULL");
        runningOperationToTargetMap_.emplace(operation,
                                             Submission{QPointer<QObject>(target), std::move(action), currentThreadContext()});
    }
    // Direct: the handler runs on the worker thread the moment the operation is finished.
    Operation* raw = operation.get();
    connect(
        raw, &Operation::finishedChanged, this, [this, raw, queue] { operationFinished(raw, queue); },
        Qt::DirectConnection);
    queue->addOperation(std::move(operation));
}

void NetworkManager::cancelOperation(const std::shared_ptr<Operation>& operation) {
    if (operation == nullptr) return;
    operation->cancel();
    // Released after the lock: the entry may hold the last reference to a context or action.
    std::optional<Submission> withdrawn;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = runningOperationToTargetMap_.find(operation);
        if (entry != runningOperationToTargetMap_.end()) {
            withdrawn = std::move(entry->second);
            runningOperationToTargetMap_.erase(entry);
        }
    }
}

void NetworkManager::operationFinished(Operation* raw, OperationQueue* queue) {
    // The worker that ran the operation holds a reference while it reports the finish.
    std::shared_ptr<Operation> operation = raw->shared_from_this();
    PARCELO_CHECK(operation->isFinished(), "[operation isFinished]");
    disconnect(raw, &Operation::finishedChanged, this, nullptr);

    std::shared_ptr<QObject> context;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = runningOperationToTargetMap_.find(operation);
        if (entry != runningOperationToTargetMap_.end()) context = entry->second.thread;
    }
    if (context != nullptr) {
        MainThread::postTo(context.get(), [this, operation] { operationDone(operation); });
    }
    // Every finished transfer counts down, also one whose submitter withdrew it.
    if (queue == queueForNetworkTransfers_.get()) {
        MainThread::post([this] { decrementRunningNetworkTransferCount(); });
    }
}

void NetworkManager::operationDone(const std::shared_ptr<Operation>& operation) {
    std::optional<Submission> submission;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = runningOperationToTargetMap_.find(operation);
        if (entry != runningOperationToTargetMap_.end()) {
            PARCELO_CHECK(entry->second.thread == currentThreadContext(), "thread == [NSThread currentThread]");
            submission = std::move(entry->second);
            runningOperationToTargetMap_.erase(entry);
        }
    }
    // A target that went away in the meantime is not called either.
    if (submission && submission->target != nullptr && !operation->isCancelled()) submission->action(operation);
}

bool NetworkManager::hasRunningOperation(const std::shared_ptr<Operation>& operation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runningOperationToTargetMap_.count(operation) != 0;
}

int NetworkManager::runningNetworkTransferCount() const {
    PARCELO_CHECK_MAIN_THREAD();
    return runningNetworkTransferCount_;
}

bool NetworkManager::networkInUse() const {
    PARCELO_CHECK_MAIN_THREAD();
    return runningNetworkTransferCount_ != 0;
}

QMetaObject::Connection NetworkManager::observeNetworkInUse(QObject* receiver,
                                                            std::function<void(bool)> observer,
                                                            bool initial) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(receiver != nullptr, "observer != nil");
    PARCELO_CHECK(observer != nullptr, "observer != nil");
    if (initial) observer(networkInUse());
    return connect(this, &NetworkManager::networkInUseChanged, receiver, std::move(observer));
}

void NetworkManager::incrementRunningNetworkTransferCount() {
    PARCELO_CHECK_MAIN_THREAD();
    runningNetworkTransferCount_ += 1;
    if (runningNetworkTransferCount_ == 1) emit networkInUseChanged(true);
}

void NetworkManager::decrementRunningNetworkTransferCount() {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(runningNetworkTransferCount_ != 0, "self->_runningNetworkTransferCount != 0");
    runningNetworkTransferCount_ -= 1;
    if (runningNetworkTransferCount_ == 0) emit networkInUseChanged(false);
}

QNetworkRequest NetworkManager::requestToGetURL(const QUrl& url) {
    PARCELO_CHECK(!url.isEmpty(), "url != nil");
    // Built once; the application's version does not change while it runs.
    static const QByteArray userAgent =
        QStringLiteral("NetworkManager/%1").arg(QCoreApplication::applicationVersion()).toUtf8();
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent);
    return request;
}

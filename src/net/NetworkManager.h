#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Operation.h"
#include "platform/OperationQueue.h"

class QThread;

// The process-wide owner of the work queues. It runs background operations and tells whoever
// submitted one, on the submitter's own thread and through that thread's event loop, when it has
// finished. An operation that was cancelled (by cancelOperation or otherwise) is never reported.
//
// It also counts the operations of the transfer queue that were added and have not finished, and
// publishes whether that count is above zero as networkInUse. The HTTP request client keeps its own
// activity count; the application shell combines the two for the indicator.
class NetworkManager : public QObject {
    Q_OBJECT
public:
    // Called with the finished operation on the submitter's thread.
    using Action = std::function<void(std::shared_ptr<Operation>)>;

    // Created by the first caller, never destroyed. Safe from any thread.
    static NetworkManager* sharedManager();

    QThread* networkRunLoopThread() const { return networkRunLoopThread_; }
    OperationQueue* queueForNetworkManagement() const { return queueForNetworkManagement_.get(); }
    OperationQueue* queueForNetworkTransfers() const { return queueForNetworkTransfers_.get(); }
    OperationQueue* queueForCPU() const { return queueForCPU_.get(); }

    // Operation, target and action are required. The action runs on the calling thread, which
    // needs a running event loop, and only while the target is alive.
    void addCPUOperation(std::shared_ptr<Operation> operation, QObject* target, Action action);
    // These two also hand the operation the network thread when it has none yet.
    void addNetworkManagementOperation(std::shared_ptr<Operation> operation, QObject* target, Action action);
    void addNetworkTransferOperation(std::shared_ptr<Operation> operation, QObject* target, Action action);
    void addOperation(std::shared_ptr<Operation> operation, OperationQueue* queue, QObject* target,
                      Action action);

    // The same with a member function of the target as the action, e.g.
    //   manager->addCPUOperation(op, this, &AttachmentJob::compressionDone);
    template <class T>
    void addCPUOperation(std::shared_ptr<Operation> operation, T* target,
                         void (T::*action)(std::shared_ptr<Operation>)) {
        addCPUOperation(std::move(operation), target, bind(target, action));
    }
    template <class T>
    void addNetworkManagementOperation(std::shared_ptr<Operation> operation, T* target,
                                       void (T::*action)(std::shared_ptr<Operation>)) {
        addNetworkManagementOperation(std::move(operation), target, bind(target, action));
    }
    template <class T>
    void addNetworkTransferOperation(std::shared_ptr<Operation> operation, T* target,
                                     void (T::*action)(std::shared_ptr<Operation>)) {
        addNetworkTransferOperation(std::move(operation), target, bind(target, action));
    }
    template <class T>
    void addOperation(std::shared_ptr<Operation> operation, OperationQueue* queue, T* target,
                      void (T::*action)(std::shared_ptr<Operation>)) {
        addOperation(std::move(operation), queue, target, bind(target, action));
    }

    // Cancels the operation and forgets its submitter: from now on nobody is told about it, even
    // if it has already finished and the report is on its way. Null is ignored. Any thread.
    void cancelOperation(const std::shared_ptr<Operation>& operation);

    // Whether the manager still holds a submitter to tell about this operation (added, and neither
    // reported nor withdrawn yet). Any thread.
    bool hasRunningOperation(const std::shared_ptr<Operation>& operation) const;

    // Main thread only.
    int runningNetworkTransferCount() const;
    bool networkInUse() const;
    // Main thread only. Calls `observer` on every change of networkInUse while `receiver` lives,
    // and with the current value at once when `initial` is set.
    QMetaObject::Connection observeNetworkInUse(QObject* receiver, std::function<void(bool)> observer,
                                                bool initial);

    // A GET request for `url` (required) carrying "User-Agent: NetworkManager/<application version>".
    static QNetworkRequest requestToGetURL(const QUrl& url);

signals:
    // Emitted on the main thread when networkInUse turns true (0 → 1) or false (1 → 0).
    void networkInUseChanged(bool inUse);

private:
    NetworkManager();
    ~NetworkManager() override;

    template <class T>
    static Action bind(T* target, void (T::*action)(std::shared_ptr<Operation>)) {
        // Only called while the target is alive: the manager checks its QPointer first.
        return [target, action](std::shared_ptr<Operation> operation) {
            (target->*action)(std::move(operation));
        };
    }

    void operationFinished(Operation* operation, OperationQueue* queue);
    void operationDone(const std::shared_ptr<Operation>& operation);
    void incrementRunningNetworkTransferCount();
    void decrementRunningNetworkTransferCount();

    QThread* networkRunLoopThread_ = nullptr;
    std::unique_ptr<OperationQueue> queueForNetworkManagement_;
    std::unique_ptr<OperationQueue> queueForNetworkTransfers_;
    std::unique_ptr<OperationQueue> queueForCPU_;

    mutable std::mutex mutex_;
    // Who to tell about a running operation, and how.
    struct Submission {
        QPointer<QObject> target;
        Action action;
        // The submitter's thread, as the context object through which its event loop is reached.
        std::shared_ptr<QObject> thread;
    };
    std::unordered_map<std::shared_ptr<Operation>, Submission> runningOperationToTargetMap_;

    int runningNetworkTransferCount_ = 0;
};

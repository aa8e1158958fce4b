#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>

// A unit of background work run by an OperationQueue. Subclasses put the work in main() and poll
// isCancelled() at their own checkpoints. Operations are shared: the queue, the submitter and the
// network manager each hold a std::shared_ptr to it.
class Operation : public QObject, public std::enable_shared_from_this<Operation> {
    Q_OBJECT
public:
    enum class QueuePriority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

    Operation();
    ~Operation() override;

    // Thread-safe. A cancelled operation still runs to its finish (main() decides how soon), and
    // one cancelled before it started finishes without running main().
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }

    QueuePriority queuePriority() const { return queuePriority_; }
    void setQueuePriority(QueuePriority priority) { queuePriority_ = priority; }
    // 0.0 (lowest) to 1.0 (highest); 0.5 is the normal priority of a thread.
    double threadPriority() const { return threadPriority_; }
    void setThreadPriority(double priority) { threadPriority_ = priority; }

    // A thread with a running event loop that the operation may schedule its own work on (the
    // network manager hands its network thread to the operations of its network queues). Set it
    // before the operation is added to a queue.
    QThread* runLoopThread() const { return runLoopThread_; }
    void setRunLoopThread(QThread* thread) { runLoopThread_ = thread; }

    // Called by the queue on a worker thread: runs main() unless cancelled, then marks the
    // operation finished and emits finishedChanged() on that same thread. An operation runs once:
    // starting it a second time is a programming error.
    void start();

signals:
    // Emitted once, on the thread that ran the operation, right after isFinished() became true.
    // Observers connect with Qt::DirectConnection.
    void finishedChanged();

protected:
    virtual void main() = 0;

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    QueuePriority queuePriority_ = QueuePriority::Normal;
    double threadPriority_ = 0.5;
    QPointer<QThread> runLoopThread_;
};

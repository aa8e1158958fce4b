#pragma once

#include "cli/CliRegistration.h"
#include "lib/core/Error.h"
#include "service/GetNewMsgOperationDelegate.h"

#include <QMetaObject>
#include <QObject>

#include <functional>

// The one way the command line pulls, used by `pull` once and by `watch` on every push: registers
// when the account has no number yet, fetches the new messages (the fetch stores them and queues
// each for deletion on the service), then waits until the deletion retrier has sent what is
// pending or one of its batches failed.
class CliPull : public QObject, public GetNewMsgOperationDelegate {
public:
    struct Outcome {
        bool fetched = false;  // false: registering or fetching failed, see `error`
        OptionalError error;   // may be empty for a refused reply
        int count = 0;         // messages stored by this pull
        bool deletionsFailed = false;
    };
    // Right after the fetch stored its messages, before their deletion is sent.
    using Stored = std::function<void(int count)>;
    using Done = std::function<void(const Outcome& outcome)>;

    CliPull() = default;
    ~CliPull() override;
    CliPull(const CliPull&) = delete;
    CliPull& operator=(const CliPull&) = delete;

    // Starts one pull; does nothing while one runs. `stored` may be empty. Answers on a later turn
    // of the main loop.
    void start(Stored stored, Done done);
    bool isRunning() const { return running_; }
    // Lets go of the running pull: neither callback is called any more. What the fetch already
    // stored stays, and its deletions are sent by the retrier as ever.
    void abandon();

    void freshFinished(int count) override;
    void freshFailed(const OptionalError& error) override;

private:
    void settleDeletions();
    void complete();
    void detach();

    CliRegistration registration_;
    Stored stored_;
    Done done_;
    Outcome outcome_;
    bool running_ = false;
    QMetaObject::Connection retrierConnection_;
};

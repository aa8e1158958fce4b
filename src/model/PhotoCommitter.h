#pragma once

#include <functional>
#include <memory>

class VxMessage;

// The last step of a phone-made photo: telling the service that the uploaded file is a message.
// The records cannot talk to the service themselves (the service layer sits above them), so they
// talk to this interface, which the service layer implements and the program registers at start
// (registerServiceHooks() in src/service).
class PhotoCommitter {
public:
    // One running commit. Destroying it stops the commit silently: its completion is never called.
    class Commit {
    public:
        virtual ~Commit() = default;
    };
    // Called once on the main thread with the outcome, unless the commit was destroyed first.
    using Completion = std::function<void(bool succeeded)>;

    virtual ~PhotoCommitter() = default;
    // Starts committing `message` (its attachment already on the upload host).
    virtual std::unique_ptr<Commit> startCommit(VxMessage* message, Completion done) = 0;

    // The committer of this process. Registering a second one replaces the first; nullptr removes it.
    static void registerCommitter(PhotoCommitter* committer);
    // Fatal when none is registered: a program that sends photos must register one at start.
    static PhotoCommitter& registered();
};

#include "cli/CliRegistration.h"

#include "model/User.h"
#include "platform/MainThread.h"
#include "service/RegistDeviceOperation.h"
#include "service/UpdatePubkeyOperation.h"

CliRegistration::~CliRegistration() {
    RegistDeviceOperation* operation = RegistDeviceOperation::sharedOperation();
    if (operation->delegate() == this) operation->setDelegate(nullptr);
}

void CliRegistration::ensureRegistered(Done done) {
    done_ = std::move(done);
    if (!User::defaultUser()->toid().isEmpty()) {
        MainThread::post([this] { complete(true, std::nullopt); });
        return;
    }
    RegistDeviceOperation* operation = RegistDeviceOperation::sharedOperation();
    operation->setDelegate(this);
    operation->asynStartOperation();
}

void CliRegistration::registDeviceSucceed() {
    User::defaultUser()->saveUpdate();
    // A command ends soon after: it waits until the key was offered (taken or not), so that the
    // page can seal to this device at once.
    UpdatePubkeyOperation::shareOperation()->publish([this] { complete(true, std::nullopt); });
}

void CliRegistration::registDeviceFailed(const OptionalError& error) { complete(false, error); }

void CliRegistration::complete(bool registered, const OptionalError& error) {
    RegistDeviceOperation* operation = RegistDeviceOperation::sharedOperation();
    if (operation->delegate() == this) operation->setDelegate(nullptr);
    if (Done done = std::move(done_)) done(registered, error);
}

#pragma once

#include "support/FakeService.h"

#include "lib/core/Error.h"
#include "service/DeleteMsgOperationDelegate.h"
#include "service/GetNewMsgOperationDelegate.h"
#include "service/RegistDeviceOperationDelegate.h"
#include "service/UpdatePermitOperationDelegate.h"
#include "service/UpdateToKeyOperationDelegate.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class User;

// What the operations told their delegate, in order.
struct RecordingDelegate : QObject,
                           RegistDeviceOperationDelegate,
                           GetNewMsgOperationDelegate,
                           UpdateToKeyOperationDelegate,
                           UpdatePermitOperationDelegate {
    struct Event {
        QString name;  // "succeed", "failed", "fresh"
        OptionalError error;
        int count = -1;
    };
    std::vector<Event> events;
    // Runs inside the callback, while the operation is still finishing its call.
    std::function<void()> insideCallback;

    void registDeviceSucceed() override { record({"succeed", std::nullopt}); }
    void registDeviceFailed(const OptionalError& error) override { record({"failed", error}); }
    void freshFinished(int count) override { record({"fresh", std::nullopt, count}); }
    void freshFailed(const OptionalError& error) override { record({"failed", error}); }
    void updateToKeySucceed() override { record({"succeed", std::nullopt}); }
    void updateToKeyFailed(const OptionalError& error) override { record({"failed", error}); }
    void updatePermitSucceed() override { record({"succeed", std::nullopt}); }
    void updatePermitFailed(const OptionalError& error) override { record({"failed", error}); }

    void record(const Event& event) {
        events.push_back(event);
        if (insideCallback) insideCallback();
    }
    bool done() const { return !events.empty(); }
};

// Every test runs against its own fake service and its own profile folder with an empty store.
// Requests are checked when the test ends: each must be correctly signed and escaped and carry the
// common members.
class ServiceTestFixture : public ::testing::Test {
protected:
    // The device identifier of the hardware address the tests pin (0A:1B:2C:3D:4E:5F).
    static const QString kDevID;

    void SetUp() override;
    void TearDown() override;

    User* user();
    void makeTimeFresh();
    void makeTimeStale();
    // Closes the store as the end of the process would and opens it again on next use.
    void restartStore();
    // Waits until the deletion retrier is idle (nothing in flight, nothing scheduled).
    bool waitForWatchDogIdle();
    // Stored pending-deletion ids in store order.
    std::vector<int64_t> pendingDeletionIDs();
    // The ids of each Main.delMultiMsg request received, as sent.
    std::vector<QString> deletionBatches() const;

    // Checks one request: signed and escaped correctly, and for method calls the common members.
    static void expectWellFormed(const FakeService::Request& request);

    std::unique_ptr<FakeService> service;
    RecordingDelegate delegate;
};

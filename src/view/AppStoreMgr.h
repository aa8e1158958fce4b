#pragma once

#include "service/VersionLookup.h"
#include "widgets/AlertView.h"

#include <QPointer>

// The version check of the window: VersionLookup asks the store, and when it finds a newer version
// this offers the update (later, go to the store, never again). The shipped client switches the
// check off: defaultAppStoreMgr() yields no manager, so nothing through it ever asks the store.
class AppStoreMgr : public VersionLookup, public AlertViewDelegate {
    Q_OBJECT
public:
    // Always nullptr: the check is off in this client.
    static AppStoreMgr* defaultAppStoreMgr();

    explicit AppStoreMgr(QObject* parent = nullptr);
    ~AppStoreMgr() override;

    // The offer to update (one at a time).
    void showNewVersionAlert();
    AlertView* newVersionAlert() const { return alert_; }

    void alertView(AlertView* alert, int buttonIndex) override;

private:
    QPointer<AlertView> alert_;
};

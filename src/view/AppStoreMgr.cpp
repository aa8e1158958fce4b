/*
 * Each newerVersionFound from VersionLookup becomes an update alert shown in the window. The
 * guarded alert_ keeps at most one alert tracked, and the pressed button is acted on when that
 * alert reports back through alertView.
 */
#include "view/AppStoreMgr.h"

#include "widgets/ShowInWindow.h"

AppStoreMgr* AppStoreMgr::defaultAppStoreMgr() { return nullptr; }

AppStoreMgr::AppStoreMgr(QObject* parent) : VersionLookup(parent) {
    connect(this, &VersionLookup::newerVersionFound, this, &AppStoreMgr::showNewVersionAlert);
}

AppStoreMgr::~AppStoreMgr() {
    if (alert_) alert_->deleteLater();
}

void AppStoreMgr::showNewVersionAlert() {
    if (alert_) return;
    auto* alert = new AlertView(tr("更新提示"), tr("当前存在更新版本，是否更新软件？"), this,
                                {tr("稍后提示"), tr("前去更新"), tr("不再提示")}, 0);
    alert_ = alert;
    showInWindow(alert);
}

void AppStoreMgr::alertView(AlertView* alert, int buttonIndex) {
    // Answers from an alert that is no longer tracked are ignored, and clearing alert_ lets the
    // next newer version show a fresh alert.
    if (alert != alert_) return;
    alert_ = nullptr;
    if (buttonIndex == 1) jumpToAppStore();
    if (buttonIndex == 2) stopDetecting();
}

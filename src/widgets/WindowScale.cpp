#include "widgets/WindowScale.h"

#include <dlfcn.h>

#include <QHash>
#include <QScreen>
#include <algorithm>

namespace {
using SetScreenFactor = void (*)(QScreen*, qreal);

// QHighDpiScaling::setScreenFactor(QScreen*, qreal), exported by QtGui as private API.
SetScreenFactor setScreenFactor() {
    static const auto found = reinterpret_cast<SetScreenFactor>(
        dlsym(RTLD_DEFAULT, "_ZN15QHighDpiScaling15setScreenFactorEP7QScreend"));
    return found;
}

QHash<QScreen*, qreal>& factors() {
    static QHash<QScreen*, qreal> set;
    return set;
}
}  // namespace

namespace WindowScale {

bool available() {
    return setScreenFactor() != nullptr;
}

qreal factor(QScreen* screen) {
    return factors().value(screen, 1.0);
}

bool setFactor(QScreen* screen, qreal wanted) {
    if (!screen || !available()) return false;
    const qreal f = std::clamp(wanted, kMin, kMax);
    if (qFuzzyCompare(f, factor(screen))) return true;
    setScreenFactor()(screen, f);
    factors().insert(screen, f);
    return true;
}

}  // namespace WindowScale

/*
 * Caches the key pair per profile path in a function-local static, so the file is read or made at
 * most once for each path; a failed attempt is remembered with its message and not repeated for
 * that path.
 */
#include "platform/SealingKey.h"

#include <QFileInfo>
#include <QtDebug>
#include <optional>

#include "platform/AppPaths.h"

namespace {

struct Loaded {
    QString path;  // the file the answer below belongs to; the profile may change (tests)
    std::optional<SealKeyPair> pair;
    QString problem;
    bool tried = false;
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

const SealKeyPair* load(bool create) {
    Loaded& state = loaded();
    const QString path = SealingKey::path();
    // A new profile path discards the cached answer, pair and failure alike.
    if (state.path != path) state = Loaded{path, std::nullopt, QString(), false};
    if (state.pair) return &*state.pair;
    if (state.tried || (!create && !QFileInfo::exists(path))) return nullptr;
    // Checked before tried is set, so a directory that cannot be made lets a later call try again.
    if (!AppPaths::makePrivateDirectory(AppPaths::profileRoot())) return nullptr;
    state.tried = true;
    Error error;
    state.pair = SealKeyPair::loadOrCreate(path, &error);
    if (!state.pair) {
        state.problem = error.description;
        qWarning().noquote() << error.description
                             << "- sealed messages cannot be opened; move the file away to make a new key";
        return nullptr;
    }
    return &*state.pair;
}

}  // namespace

QString SealingKey::path() {
    return AppPaths::profileRoot() + QLatin1Char('/') + QLatin1String(SealKeyPair::kFileName);
}

const SealKeyPair* SealingKey::pair() {
    return load(true);
}

const SealKeyPair* SealingKey::existing() {
    return load(false);
}

QString SealingKey::problem() {
    return loaded().problem;
}

#pragma once

#include <QString>

#include "lib/seal/SealKeyPair.h"

// The device's sealing key pair, kept in the profile as sealing.key. Made the first time it is
// needed (the registration publishes it), read once per profile after that. A damaged file is
// reported once in the log and left as it is; the device then goes on without sealing: it
// publishes no key and shows what was sealed to it as a message it cannot open.
// Main thread only.
class SealingKey {
public:
    static QString path();
    // The pair, made when there is none yet; nullptr when it cannot be made or read.
    static const SealKeyPair* pair();
    // The pair when its file exists and reads; never makes one.
    static const SealKeyPair* existing();
    // Why the last attempt failed (empty when it did not).
    static QString problem();
};

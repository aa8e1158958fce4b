#pragma once

#include <QString>

// A version as three numbers: major, minor and patch.
struct VersionInfo {
    int version1 = 0;
    int version2 = 0;
    int version3 = 0;

    // Split at "."; each of the first three components counts by its leading digits (none: 0);
    // missing components are 0 and later ones are ignored. A null text is 0.0.0.
    static VersionInfo fromString(const QString& version);
    bool operator==(const VersionInfo&) const = default;
};

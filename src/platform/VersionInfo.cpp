#include "platform/VersionInfo.h"

#include <QStringList>

#include <limits>

namespace {
// The number the component starts with, like C's atoi: optional sign, then digits; saturates
// instead of overflowing on an absurdly long component.
int leadingInteger(const QString& component) {
    int i = 0;
    while (i < component.size() && component[i].isSpace()) ++i;
    bool negative = false;
    if (i < component.size() && (component[i] == QLatin1Char('-') || component[i] == QLatin1Char('+'))) {
        negative = component[i] == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    for (; i < component.size() && component[i] >= QLatin1Char('0') && component[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (component[i].unicode() - '0');
        if (value > std::numeric_limits<int>::max()) value = std::numeric_limits<int>::max();
    }
    return int(negative ? -value : value);
}
}  // namespace

VersionInfo VersionInfo::fromString(const QString& version) {
    VersionInfo info;
    if (version.isNull()) return info;
    const QStringList parts = version.split(QLatin1Char('.'));
    int* fields[] = {&info.version1, &info.version2, &info.version3};
    for (int i = 0; i < 3 && i < parts.size(); ++i) *fields[i] = leadingInteger(parts[i]);
    return info;
}

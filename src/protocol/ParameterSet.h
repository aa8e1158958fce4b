#pragma once

#include <QString>

#include <map>

// The name-to-text map every service request is built from and signed over. Keys are ordered by
// QString's operator<, which compares UTF-16 code units: for the plain ASCII names the client uses
// this is ascending character code, case-sensitive, a prefix before its extensions ("_" after the
// upper-case letters and before the lower-case ones). Inserting a name twice keeps one entry.
// Callers format numbers as decimal text before they put them in.
using ParameterSet = std::map<QString, QString>;

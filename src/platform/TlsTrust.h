#pragma once

#include <QString>

// The certificate authorities the client trusts for https:// hosts: the system's, plus those of
// the configured CA file (AppConfig::caFile()). The request client hands the file to libcurl
// itself; the Qt side (the push stream, the feedback and version requests, the command line's
// connection probe) follows Qt's default TLS configuration, which apply() extends.
class TlsTrust {
public:
    // Empty when no CA file is configured or the file holds at least one certificate; otherwise
    // what is wrong with it, naming the file.
    static QString problem();
    // Makes Qt's default TLS configuration trust the CA file's authorities besides the system's,
    // for every network access manager and socket made afterwards. A verification failure stays
    // a failure: nothing here relaxes a check. Main thread, after the configuration is final.
    static void apply();
};

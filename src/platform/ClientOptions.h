#pragma once

#include <QString>

class OptionParser;

// The options both clients take, `parcelo` and `orvix-parcelo`: the profile folder, the two hosts
// and the certificate authorities trusted for https hosts, spelled, checked and applied the same
// way by both.
struct ClientOptions {
    QString home, serviceHost, uploadHost, caFile;

    // Declares --home DIR, --service-host [https://]HOST[:PORT], --upload-host [https://]HOST[:PORT]
    // and --ca-file FILE on `parser`; a host that is not such an address is wrong usage there,
    // before anything starts.
    void declare(OptionParser& parser);
    // Hands the hosts and the CA file given to the configuration; after AppConfig::reload(), which
    // forgets them.
    void applyHosts() const;
};

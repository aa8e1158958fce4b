#pragma once

#include <QString>

class OptionParser;

// The options both clients take, `parcelo` and `orvix-parcelo`: the profile folder and the two
// hosts, spelled, checked and applied the same way by both.
struct ClientOptions {
    QString home, serviceHost, uploadHost;

    // Declares --home DIR, --service-host HOST[:PORT] and --upload-host HOST[:PORT] on `parser`;
    // a host that is not HOST[:PORT] is wrong usage there, before anything starts.
    void declare(OptionParser& parser);
    // Hands the hosts given to the configuration; after AppConfig::reload(), which forgets them.
    void applyHosts() const;
};

#pragma once

#include "lib/core/Error.h"

#include <QString>

// Says why a request could not reach a host. The request client's error object tells only that
// the connection failed; a person at a terminal needs the address and the cause ("connecting to
// 127.0.0.1:8080: connection refused"), so the command line opens one connection to the same
// address (with the same TLS handshake and trust for an https:// host) and reports what the
// socket says: refused, unreachable, or the certificate that does not verify.
class CliConnectionProbe {
public:
    // "connecting to HOST:PORT: <cause>" (or "connecting to https://HOST:PORT: <cause>") when no
    // connection (no verified TLS session) opens within `timeoutMs`; empty when one does.
    // `hostValue` is a host value as configured: "[https://]host[:port]" (port 80, or 443 for
    // https, when absent; IPv6 in brackets).
    static QString connectFailure(const QString& hostValue, int timeoutMs = 5000);
    // The line for a failed request of the HTTP request client to `hostAndPort`: the probe's
    // answer for a connection failure, else the address with the client's own description.
    static QString explain(const Error& error, const QString& hostAndPort);
};

#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Everything the reference service can be told at start. The limits keep one noisy client from
// filling the disk or the thread pool; a value of 0 switches a rate limit off.
struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0 picks a free port (tests)
    std::string dataDir;
    // Base of every address handed out (file, thumbnail and short addresses); empty means
    // "http://<host>:<port>" of the listening socket.
    std::string publicUrl;
    // Folder of the web front end's static files.
    std::string webDir;

    int64_t maxFileBytes = 50LL * 1024 * 1024;  // one form upload, held in memory while it arrives
    // One file sent in chunks from the web page, streamed to disk.
    int64_t maxResumableBytes = 4LL * 1024 * 1024 * 1024;
    int maxContentChars = 10000;
    int deviceRequestsPerMinute = 600;  // per device identifier on /intf.php
    int webSendsPerMinute = 60;         // per remote address on the web front end
    int feedbackPerHour = 10;           // per remote address on the feedback host
    int uploadsPerMinute = 60;          // per remote address on the upload host
    int registrationsPerHour = 100;     // new devices per remote address
    int maxListeners = 200;             // open push streams at once
    int keepAliveSeconds = 15;          // comment line on an idle push stream
    int64_t maxClockSkewSeconds = 300;  // allowed distance of a request's _t from our clock
    int64_t tokeyChangeIntervalSeconds = 24 * 60 * 60;

    // Seconds since 1970; empty means the system clock. Tests move time with it.
    std::function<int64_t()> clock;
};

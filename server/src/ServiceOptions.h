#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Everything the reference service can be told at start. The limits keep one noisy client from
// filling the disk or the thread pool; a value of 0 switches a rate limit off.
struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0 picks a free port (tests)
    std::string dataDir;
    // PostgreSQL connection URI of a store shared by several instances; empty: the SQLite file
    // under dataDir.
    std::string databaseUrl;
    // Base of every address handed out (file, thumbnail and short addresses); empty means
    // "http://<host>:<port>" of the listening socket.
    std::string publicUrl;
    // Folder of the web front end's static files.
    std::string webDir;
    // PEM files of the certificate chain and its private key: when both are set the service
    // speaks TLS only, and the default public address is https://.
    std::string tlsCertFile;
    std::string tlsKeyFile;

    int64_t maxFileBytes = 50LL * 1024 * 1024;  // one file sent in one piece, by the phone or a form
    // One file sent in chunks from the web page, streamed to disk.
    int64_t maxResumableBytes = 4LL * 1024 * 1024 * 1024;
    int maxContentChars = 10000;
    int deviceRequestsPerMinute = 600;  // per device identifier on /intf.php
    int webSendsPerMinute = 60;         // per remote address on the web front end
    int feedbackPerHour = 10;           // per remote address on the feedback host
    int uploadsPerMinute = 60;          // per remote address on the upload host
    int registrationsPerHour = 100;     // new devices per remote address
    int maxListeners = 20000;           // open push streams at once
    int pushStreamsPerToken = 2;        // the newest replaces the oldest past this
    int keepAliveSeconds = 15;          // comment line on an idle push stream
    int64_t maxClockSkewSeconds = 300;  // allowed distance of a request's _t from our clock
    int64_t tokeyChangeIntervalSeconds = 24 * 60 * 60;

    // Guessing. A wrong number or password on the web front end counts against the remote address
    // and against the number tried; past `guessFailures` within `guessWindowSeconds` every further
    // attempt on either waits a back-off that doubles up to `guessMaxBackoffSeconds`. Unknown
    // devices and number mismatches on /intf.php count the same way per address with
    // `deviceFailures`. 0 switches either off.
    int guessFailures = 5;
    int deviceFailures = 20;
    int64_t guessWindowSeconds = 15 * 60;
    int64_t guessMaxBackoffSeconds = 15 * 60;

    // Storage. Bytes one remote address may upload per day (0: no quota); uploaded files no
    // message refers to are removed after `orphanHours`; delivered messages (and what the phone
    // sent itself) lose their text and file after `retentionDays` (0: kept for ever).
    int64_t uploadBytesPerDay = 2LL * 1024 * 1024 * 1024;
    int orphanHours = 3;
    int retentionDays = 30;

    // Connections. The whole head of a request must arrive within `headDeadlineSeconds`; a body
    // may stall no longer than `bodyIdleSeconds`; one remote address holds at most
    // `connectionsPerAddress` connections (0: no cap). `ioThreads` carry every connection,
    // `workerThreads` run the handlers.
    int headDeadlineSeconds = 10;
    int bodyIdleSeconds = 30;
    int connectionsPerAddress = 64;
    int ioThreads = 2;
    int workerThreads = 4;
    // Addresses of our own reverse proxies: a request from one counts for the client its
    // X-Forwarded-For names (limits, throttles, quotas), and the proxy itself is not capped per
    // address. Empty: the header is never read.
    std::vector<std::string> trustedProxies;

    // Pictures. Larger pictures get no thumbnail and are never decoded; thumbnails are made by
    // `thumbnailWorkers` threads with at most `thumbnailQueue` pictures waiting.
    int64_t maxPicturePixels = 64LL * 1000 * 1000;
    int thumbnailWorkers = 1;
    int thumbnailQueue = 8;

    // Seconds since 1970; empty means the system clock. Tests move time with it.
    std::function<int64_t()> clock;
};

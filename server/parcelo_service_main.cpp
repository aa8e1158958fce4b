// parcelo-service: the reference service and its web front end on one port.
#include "src/ParceloService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <string>

namespace {
void usage(FILE* stream) {
    const ServiceOptions d;
    std::fprintf(stream,
                 "usage: parcelo-service [--listen HOST:PORT] [--data DIR] [--public-url URL] [--web DIR] [LIMITS...]\n"
                 "\n"
                 "The reference OrvixParcelo service: the phone's API, the upload and feedback hosts, the push\n"
                 "channel and the web front end, all on one address.\n"
                 "\n"
                 "  --listen HOST:PORT     address to serve on (default %s:%d; port 0 picks a free one)\n"
                 "  --data DIR             folder of the service's own data (default $ORVIX_PARCELO_HOME/service or\n"
                 "                         $XDG_DATA_HOME/OrvixParcelo/service)\n"
                 "  --public-url URL       base of the addresses handed out (default http://HOST:PORT)\n"
                 "  --web DIR              folder of the web front end (default the one built in)\n"
                 "\n"
                 "Limits (a rate limit of 0 switches that limit off):\n"
                 "  --max-file-mb N                  largest file sent in one piece, by the phone or a form (default %lld)\n"
                 "  --max-resumable-mb N             largest file the web page sends in checked chunks, streamed to\n"
                 "                                   disk and resumable after a cut connection (default %lld)\n"
                 "  --web-sends-per-minute N         messages from one web address (default %d)\n"
                 "  --device-requests-per-minute N   service calls from one device (default %d)\n"
                 "  --feedback-per-hour N            feedback from one address (default %d)\n"
                 "  --uploads-per-minute N           uploads from one address (default %d)\n"
                 "  --registrations-per-hour N       new devices from one address (default %d)\n"
                 "  --max-listeners N                open push streams, phones and web pages together (default %d)\n",
                 d.host.c_str(), d.port, static_cast<long long>(d.maxFileBytes / (1024 * 1024)),
                 static_cast<long long>(d.maxResumableBytes / (1024 * 1024)), d.webSendsPerMinute, d.deviceRequestsPerMinute,
                 d.feedbackPerHour, d.uploadsPerMinute, d.registrationsPerHour, d.maxListeners);
}

std::string defaultDataDir() {
    if (const char* home = std::getenv("ORVIX_PARCELO_HOME"); home && *home) return std::string(home) + "/service";
    // The same profile folder as the client's: OrvixParcelo under the XDG data location.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/OrvixParcelo/service";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/OrvixParcelo/service";
}

bool parseInt(const char* text, int64_t* out) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (!end || *end || v < 0) return false;
    *out = v;
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    ServiceOptions options;
    options.dataDir = defaultDataDir();
    options.webDir = PARCELO_WEB_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "parcelo-service: %s needs a value\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        const char* value = argv[++i];
        int64_t n = 0;
        if (arg == "--listen") {
            const std::string v = value;
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || !parseInt(v.c_str() + colon + 1, &n) || n > 65535) {
                std::fprintf(stderr, "parcelo-service: --listen wants HOST:PORT\n");
                return 2;
            }
            options.host = v.substr(0, colon);
            options.port = static_cast<int>(n);
        } else if (arg == "--data") {
            options.dataDir = value;
        } else if (arg == "--public-url") {
            options.publicUrl = value;
        } else if (arg == "--web") {
            options.webDir = value;
        } else if (parseInt(value, &n)) {
            if (arg == "--max-file-mb")
                options.maxFileBytes = n * 1024 * 1024;
            else if (arg == "--max-resumable-mb" && n > 0)
                options.maxResumableBytes = n * 1024 * 1024;
            else if (arg == "--web-sends-per-minute")
                options.webSendsPerMinute = static_cast<int>(n);
            else if (arg == "--device-requests-per-minute")
                options.deviceRequestsPerMinute = static_cast<int>(n);
            else if (arg == "--feedback-per-hour")
                options.feedbackPerHour = static_cast<int>(n);
            else if (arg == "--uploads-per-minute")
                options.uploadsPerMinute = static_cast<int>(n);
            else if (arg == "--registrations-per-hour")
                options.registrationsPerHour = static_cast<int>(n);
            else if (arg == "--max-listeners" && n > 0)
                options.maxListeners = static_cast<int>(n);
            else {
                std::fprintf(stderr, "parcelo-service: unknown option %s\n", arg.c_str());
                usage(stderr);
                return 2;
            }
        } else {
            std::fprintf(stderr, "parcelo-service: unknown option %s (or not a number: %s)\n", arg.c_str(), value);
            usage(stderr);
            return 2;
        }
    }

    // Signals are taken by this thread alone, through sigwait, so stopping never runs inside a
    // signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The store keeps send passwords in clear (the phone reads them back): nothing we write is for
    // other users of this machine.
    ::umask(077);
    ParceloService service(options);
    std::string error;
    if (!service.start(&error)) {
        std::fprintf(stderr, "parcelo-service: %s\n", error.c_str());
        return 1;
    }
    std::printf("parcelo-service: listening on %s (data in %s)\n", service.baseUrl().c_str(), options.dataDir.c_str());
    std::printf("parcelo-service: web front end at %s/\n", service.context().publicUrl().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    std::printf("parcelo-service: stopping\n");
    std::fflush(stdout);
    service.stop();
    return 0;
}

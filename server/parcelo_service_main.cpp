// parcelo-service: the reference service and its web front end on one port.
#include "src/ParceloService.h"
#include "src/ResumableUpload.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>

namespace {
void usage(FILE* stream) {
    // Every limit with the default it has when not given, so the help is never out of date.
    const ServiceOptions d;
    std::fprintf(stream,
                 "usage: parcelo-service [--listen HOST:PORT] [--data DIR] [--database URL] [--public-url URL]\n"
                 "                       [--web DIR] [LIMITS...]\n"
                 "\n"
                 "The reference OrvixParcelo service: the phone's API, the upload and feedback hosts, the push\n"
                 "channel and the web front end, all on one address.\n"
                 "\n"
                 "  --listen HOST:PORT     address to serve on (default %s:%d; port 0 picks a free one)\n"
                 "  --data DIR             folder of the service's own data (default $ORVIX_PARCELO_HOME/service or\n"
                 "                         $XDG_DATA_HOME/OrvixParcelo/service)\n"
                 "  --database URL         PostgreSQL database shared by several instances, as a libpq URI\n"
                 "                         (postgresql:///parcelo?host=/run/postgresql); they share --data too.\n"
                 "                         Default: the SQLite file under --data, for one instance\n"
                 "  --public-url URL       base of the addresses handed out (default http://HOST:PORT)\n"
                 "  --web DIR              folder of the web front end (default " PARCELO_WEB_RELATIVE_DIR "\n"
                 "                         from the program's folder when installed, else the source tree's)\n"
                 "\n"
                 "Limits (a rate limit of 0 switches that limit off):\n"
                 "  --max-file-mb N                  largest file sent in one piece, by the phone or a form (default %lld)\n"
                 "  --max-resumable-mb N             largest file the web page sends in checked chunks, streamed to\n"
                 "                                   disk and resumable after a cut connection (default %lld)\n"
                 "  --upload-mb-per-day N            bytes one address may upload a day, in one piece or in chunks\n"
                 "                                   (default %lld; 0 no quota)\n"
                 "  --uploads-per-minute N           uploads from one address (default %d)\n"
                 "  --web-sends-per-minute N         messages from one web address (default %d)\n"
                 "  --device-requests-per-minute N   service calls from one device (default %d)\n"
                 "  --registrations-per-hour N       new devices from one address (default %d)\n"
                 "  --feedback-per-hour N            feedback from one address (default %d)\n"
                 "  --guess-failures N               wrong numbers or passwords per address and per number in\n"
                 "                                   %lld minutes before each try waits a doubling back-off of up\n"
                 "                                   to %lld minutes (default %d)\n"
                 "  --device-failures N              unknown devices or foreign numbers per address before the\n"
                 "                                   same back-off (default %d)\n"
                 "  --max-listeners N                open push streams, phones and web pages together (default %d)\n"
                 "  --push-streams-per-token N       streams one device token holds; the newest replaces the\n"
                 "                                   oldest (default %d)\n"
                 "  --connections-per-address N      open connections of one remote address (default %d; 0 no cap)\n"
                 "  --head-deadline-seconds N        time for the whole head of a request (default %d)\n"
                 "  --body-idle-seconds N            longest pause inside a request body (default %d)\n"
                 "  --io-threads N                   threads carrying the connections (default %d)\n"
                 "  --worker-threads N               threads running requests (default %d)\n"
                 "  bodies: %d KB for the web front end's JSON requests, %lld KB for a chunk of a resumable\n"
                 "  upload, the largest file plus 1 MB for uploads (streamed to disk), 256 KB for feedback;\n"
                 "  compressed request bodies are refused\n"
                 "  --max-picture-megapixels N       larger pictures get no thumbnail and are never decoded\n"
                 "                                   (default %lld)\n"
                 "  --thumbnail-workers N            threads making thumbnails (default %d; %d may wait)\n"
                 "\n"
                 "Retention:\n"
                 "  --retention-days N               delivered messages lose their text and file after N days;\n"
                 "                                   so do photos the phone sent (default %d; 0 keeps them)\n"
                 "  --orphan-hours N                 uploaded files no message uses are removed after N hours\n"
                 "                                   (default %d)\n",
                 d.host.c_str(), d.port, static_cast<long long>(d.maxFileBytes / (1024 * 1024)),
                 static_cast<long long>(d.maxResumableBytes / (1024 * 1024)),
                 static_cast<long long>(d.uploadBytesPerDay / (1024 * 1024)), d.uploadsPerMinute, d.webSendsPerMinute,
                 d.deviceRequestsPerMinute, d.registrationsPerHour, d.feedbackPerHour,
                 static_cast<long long>(d.guessWindowSeconds / 60), static_cast<long long>(d.guessMaxBackoffSeconds / 60),
                 d.guessFailures, d.deviceFailures, d.maxListeners, d.pushStreamsPerToken, d.connectionsPerAddress,
                 d.headDeadlineSeconds, d.bodyIdleSeconds, d.ioThreads, d.workerThreads, 64,
                 static_cast<long long>(ResumableUpload::kChunkBytes / 1024),
                 static_cast<long long>(d.maxPicturePixels / (1000 * 1000)), d.thumbnailWorkers, d.thumbnailQueue,
                 d.retentionDays, d.orphanHours);
}

std::string defaultDataDir() {
    if (const char* home = std::getenv("ORVIX_PARCELO_HOME"); home && *home) return std::string(home) + "/service";
    // The same profile folder as the client's: OrvixParcelo under the XDG data location.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/OrvixParcelo/service";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/OrvixParcelo/service";
}

// An installed service carries its web front end in <prefix>/share beside <prefix>/bin, wherever
// the prefix is (a package, /usr/local, a DESTDIR); a program run from the build tree finds none
// there and takes the source tree's folder it was built from.
std::string defaultWebDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed = exe.parent_path() / PARCELO_WEB_RELATIVE_DIR;
        if (std::filesystem::is_regular_file(installed / "index.html", ec))
            return installed.lexically_normal().string();
    }
    return PARCELO_WEB_DIR;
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
    options.webDir = defaultWebDir();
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
        } else if (arg == "--database") {
            options.databaseUrl = value;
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
            else if (arg == "--upload-mb-per-day")
                options.uploadBytesPerDay = n * 1024 * 1024;
            else if (arg == "--guess-failures")
                options.guessFailures = static_cast<int>(n);
            else if (arg == "--device-failures")
                options.deviceFailures = static_cast<int>(n);
            else if (arg == "--max-picture-megapixels" && n > 0)
                options.maxPicturePixels = n * 1000 * 1000;
            else if (arg == "--thumbnail-workers" && n > 0 && n <= 64)
                options.thumbnailWorkers = static_cast<int>(n);
            else if (arg == "--retention-days")
                options.retentionDays = static_cast<int>(n);
            else if (arg == "--orphan-hours" && n > 0)
                options.orphanHours = static_cast<int>(n);
            else if (arg == "--connections-per-address")
                options.connectionsPerAddress = static_cast<int>(n);
            else if (arg == "--head-deadline-seconds" && n > 0)
                options.headDeadlineSeconds = static_cast<int>(n);
            else if (arg == "--body-idle-seconds" && n > 0)
                options.bodyIdleSeconds = static_cast<int>(n);
            else if (arg == "--push-streams-per-token" && n > 0)
                options.pushStreamsPerToken = static_cast<int>(n);
            else if (arg == "--io-threads" && n > 0 && n <= 64)
                options.ioThreads = static_cast<int>(n);
            else if (arg == "--worker-threads" && n > 0 && n <= 256)
                options.workerThreads = static_cast<int>(n);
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
    // Every push stream is a socket: allow as many as the hard limit lets us.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::printf("parcelo-service: listening on %s (data in %s)\n", service.baseUrl().c_str(), options.dataDir.c_str());
    std::printf("parcelo-service: web front end at %s/\n", service.context().publicUrl().c_str());
    std::printf("parcelo-service: web files from %s\n", options.webDir.c_str());
    if (options.retentionDays > 0)
        std::printf("parcelo-service: delivered messages and their files are kept %d days\n", options.retentionDays);
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    std::printf("parcelo-service: stopping\n");
    std::fflush(stdout);
    service.stop();
    return 0;
}

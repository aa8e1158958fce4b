// parcelo-service: the reference service and its web front end on one port.
#include "src/HttpServer.h"
#include "src/ParceloService.h"
#include "src/ResumableUpload.h"
#include "lib/core/OptionParser.h"

#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>

namespace {
// Prints the full help to the given stream: stderr after wrong usage, stdout for --help.
void usage(FILE* stream) {
    // Every limit with the default it has when not given, so the help is never out of date.
    const ServiceOptions d;
    // The arguments follow the placeholders one for one and in order, so a limit added to the text
    // needs its value inserted at the same place here. Sizes held in bytes are divided back to
    // megabytes or kilobytes, windows held in seconds to minutes and pixel counts to millions: a
    // maxFileBytes of 104857600 prints as 100. Each 64-bit value is cast to long long to match
    // %lld.
    std::fprintf(stream,
                 "usage: parcelo-service [--listen HOST:PORT] [--data DIR] [--database URL] [--public-url URL]\n"
                 "                       [--web DIR] [--tls-cert FILE --tls-key FILE] [LIMITS...]\n"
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
                 "  --public-url URL       base of the addresses handed out (default http://HOST:PORT, or\n"
                 "                         https://HOST:PORT with --tls-cert)\n"
                 "  --tls-cert FILE        serve TLS 1.2/1.3 only, with this PEM certificate chain (server first)\n"
                 "  --tls-key FILE         the PEM private key of --tls-cert\n"
                 "  --web DIR              folder of the web front end (default " PARCELO_WEB_RELATIVE_DIR "\n"
                 "                         from the program's folder when installed, else the build tree's)\n"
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
                 "  --trusted-proxy ADDR             a reverse proxy of ours (repeat for several): its requests\n"
                 "                                   count for the client its X-Forwarded-For names, and it is\n"
                 "                                   not capped per address. Default none: the header is ignored\n"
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

// Chooses the data folder from the environment: ORVIX_PARCELO_HOME first, then XDG_DATA_HOME, then
// HOME's .local/share. A variable set to the empty string counts as unset, so ORVIX_PARCELO_HOME=
// falls through to the next one.
std::string defaultDataDir() {
    if (const char* home = std::getenv("ORVIX_PARCELO_HOME"); home && *home) return std::string(home) + "/service";
    // The same profile folder as the client's: OrvixParcelo under the XDG data location.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/OrvixParcelo/service";
    // With no HOME at all the path is relative, ./.local/share/OrvixParcelo/service, resolved
    // against the working directory.
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/OrvixParcelo/service";
}

// An installed service carries its web front end in <prefix>/share beside <prefix>/bin, wherever
// the prefix is (a package, /usr/local, a DESTDIR); a program run from the build tree finds none
// there and takes the web folder its build tree put together.
std::string defaultWebDir() {
    // The error_code overloads report failure in ec instead of throwing, so an unreadable
    // /proc/self/exe just leads to the build-tree default.
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // The binary's own folder joined with PARCELO_WEB_RELATIVE_DIR; lexically_normal later
        // folds the "." and ".." segments in text only, without touching the disk.
        const std::filesystem::path installed = exe.parent_path() / PARCELO_WEB_RELATIVE_DIR;
        // index.html marks an installed front end; a folder without it, or an error while
        // checking, falls back.
        if (std::filesystem::is_regular_file(installed / "index.html", ec))
            return installed.lexically_normal().string();
    }
    // The build tree's web folder, returned without checking that it exists.
    return PARCELO_WEB_DIR;
}

// Reads the command line into `options`; false, with the reason, for wrong usage.
bool parseOptions(int argc, char** argv, ServiceOptions* options, bool* help, QString* problem) {
    // Each handler writes straight into options, so only the options given replace the defaults
    // main put there beforehand. A handler returns an empty QString to accept its value and a
    // message to refuse it.
    OptionParser parser;
    // --help and -h set the same flag; main acts on it only once the whole line has parsed.
    parser.flag({QStringLiteral("--help"), QStringLiteral("-h")}, help);
    parser.value(QStringLiteral("--listen"), QStringLiteral("HOST:PORT"), [options](const QString& value) {
        // The last colon splits host from port, so a bracketed IPv6 host such as [::1]:8080 keeps
        // its own colons in the host. colon > 0 also demands a host: ":8080" leaves the port text
        // empty and is refused.
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        const QString portText = colon > 0 ? value.mid(colon + 1) : QString();
        // At most five digits keep toInt from overflowing; "70000" passes this test and is stopped
        // by the range check below.
        bool ok = !portText.isEmpty() && portText.size() <= 5;
        for (const QChar c : portText) ok = ok && c.isDigit();
        const int port = ok ? portText.toInt() : -1;
        if (!ok || port > 65535)
            return QStringLiteral("--listen wants HOST:PORT (a port from 0 to 65535), not '%1'").arg(value);
        options->host = value.left(colon).toStdString();
        // Port 0 is stored as given; the help text says it picks a free one.
        options->port = port;
        return QString();
    });
    // Makes a setter for a plain text option: it copies the value and never refuses one, an empty
    // string included.
    const auto text = [](std::string* target) {
        return [target](const QString& value) {
            *target = value.toStdString();
            return QString();
        };
    };
    parser.value(QStringLiteral("--data"), QStringLiteral("DIR"), text(&options->dataDir));
    parser.value(QStringLiteral("--database"), QStringLiteral("URL"), text(&options->databaseUrl));
    parser.value(QStringLiteral("--public-url"), QStringLiteral("URL"), text(&options->publicUrl));
    parser.value(QStringLiteral("--web"), QStringLiteral("DIR"), text(&options->webDir));
    parser.value(QStringLiteral("--tls-cert"), QStringLiteral("FILE"), text(&options->tlsCertFile));
    parser.value(QStringLiteral("--tls-key"), QStringLiteral("FILE"), text(&options->tlsKeyFile));
    // Each --trusted-proxy adds one normalised address, so repeating the option builds a list. A
    // value normalAddress cannot read fails the whole parse.
    parser.value(QStringLiteral("--trusted-proxy"), QStringLiteral("ADDR"), [options](const QString& value) {
        const auto address = HttpServer::normalAddress(value.toStdString());
        if (!address) return QStringLiteral("--trusted-proxy wants an IP address, not '%1'").arg(value);
        options->trustedProxies.push_back(*address);
        return QString();
    });
    // The limits: the smallest and largest value each takes and where it goes (megabytes in bytes).
    constexpr qint64 kMiB = 1024 * 1024;
    // Megabyte limits stop at 2^40, so scaling by kMiB gives at most 2^60 bytes and megapixels at
    // most about 1.1e18 pixels. Both stay below int64's 9.2e18, so no product overflows.
    constexpr qint64 kMaxMiB = qint64(1) << 40;
    // Count limits stop at INT_MAX, so the cast to int inside count keeps every accepted value
    // unchanged.
    constexpr qint64 kMaxInt = std::numeric_limits<int>::max();
    const auto count = [](int* target) { return [target](qint64 n) { *target = static_cast<int>(n); }; };
    // scaled stores the value times its unit: --max-file-mb 5 becomes 5 * 1048576 = 5242880 bytes.
    const auto scaled = [](int64_t* target, qint64 unit) {
        return [target, unit](qint64 n) { *target = n * unit; };
    };
    // One row per numeric option: its name, the bounds handed to the parser and the setter that
    // stores an accepted number. A minimum of 0 lets a limit be switched off, as the help says. A
    // minimum of 1 keeps zero out of thread counts, deadlines, listeners and the orphan window.
    const struct {
        const char* name;
        qint64 min, max;
        std::function<void(qint64)> take;
    } limits[] = {
        {"--max-file-mb", 0, kMaxMiB, scaled(&options->maxFileBytes, kMiB)},
        {"--max-resumable-mb", 1, kMaxMiB, scaled(&options->maxResumableBytes, kMiB)},
        {"--upload-mb-per-day", 0, kMaxMiB, scaled(&options->uploadBytesPerDay, kMiB)},
        {"--web-sends-per-minute", 0, kMaxInt, count(&options->webSendsPerMinute)},
        {"--device-requests-per-minute", 0, kMaxInt, count(&options->deviceRequestsPerMinute)},
        {"--feedback-per-hour", 0, kMaxInt, count(&options->feedbackPerHour)},
        {"--uploads-per-minute", 0, kMaxInt, count(&options->uploadsPerMinute)},
        {"--registrations-per-hour", 0, kMaxInt, count(&options->registrationsPerHour)},
        {"--max-listeners", 1, kMaxInt, count(&options->maxListeners)},
        {"--guess-failures", 0, kMaxInt, count(&options->guessFailures)},
        {"--device-failures", 0, kMaxInt, count(&options->deviceFailures)},
        {"--max-picture-megapixels", 1, kMaxMiB, scaled(&options->maxPicturePixels, 1000 * 1000)},
        {"--thumbnail-workers", 1, 64, count(&options->thumbnailWorkers)},
        {"--retention-days", 0, kMaxInt, count(&options->retentionDays)},
        {"--orphan-hours", 1, kMaxInt, count(&options->orphanHours)},
        {"--connections-per-address", 0, kMaxInt, count(&options->connectionsPerAddress)},
        {"--head-deadline-seconds", 1, kMaxInt, count(&options->headDeadlineSeconds)},
        {"--body-idle-seconds", 1, kMaxInt, count(&options->bodyIdleSeconds)},
        {"--push-streams-per-token", 1, kMaxInt, count(&options->pushStreamsPerToken)},
        {"--io-threads", 1, 64, count(&options->ioThreads)},
        {"--worker-threads", 1, 256, count(&options->workerThreads)},
    };
    // Each row becomes one numeric option of the parser, with the row's bounds and setter.
    for (const auto& limit : limits)
        parser.number(QString::fromLatin1(limit.name), limit.min, limit.max, limit.take);

    QStringList arguments;
    // The whole argv, program name included, is converted with the locale's 8-bit encoding.
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // On failure the parser's own message becomes the problem main prints before the usage text.
    if (!parser.parse(arguments)) {
        *problem = parser.problem();
        return false;
    }
    // Only options are taken: any word left over is wrong usage, and the first such word is named.
    if (!parser.arguments().isEmpty()) {
        *problem = QStringLiteral("unexpected argument '%1'").arg(parser.arguments().front());
        return false;
    }
    return true;
}
}  // namespace

// Exit status is 2 for wrong usage, 1 when the service cannot start, and 0 after --help or a stop
// on SIGINT or SIGTERM.
int main(int argc, char** argv) {
    ServiceOptions options;
    // Defaults are filled in first so the command line overrides them; both are computed even when
    // --data or --web is given.
    options.dataDir = defaultDataDir();
    options.webDir = defaultWebDir();
    bool help = false;
    QString problem;
    // A parse error wins over --help: "--help --bogus" prints the problem and exits 2.
    if (!parseOptions(argc, argv, &options, &help, &problem)) {
        std::fprintf(stderr, "parcelo-service: %s\n", qPrintable(problem));
        usage(stderr);
        return 2;
    }
    // Help is printed only after a successful parse, to stdout, with status 0.
    if (help) {
        usage(stdout);
        return 0;
    }

    // A certificate without its key, or a key without its certificate, is refused here, before
    // anything is started.
    if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) {
        std::fprintf(stderr, "parcelo-service: --tls-cert and --tls-key go together\n");
        usage(stderr);
        return 2;
    }

    // Signals are taken by this thread alone, through sigwait, so stopping never runs inside a
    // signal handler.
    sigset_t stopSignals;
    // The mask is set before service.start because threads created afterwards inherit it. Every
    // thread then keeps SIGINT and SIGTERM blocked, the signals stay pending for the process, and
    // sigwait below is the only place they are taken. If threads were started first, one could
    // receive a signal with its default action and end the process without stop.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A peer that closes its socket mid-write then makes the write fail with EPIPE, instead of
    // raising SIGPIPE, whose default action would end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The store keeps send passwords in clear (the phone reads them back): nothing we write is for
    // other users of this machine.
    ::umask(077);
    ParceloService service(options);
    std::string error;
    // A failed start leaves its reason in error and exits with status 1.
    if (!service.start(&error)) {
        std::fprintf(stderr, "parcelo-service: %s\n", error.c_str());
        return 1;
    }
    // Every push stream is a socket: allow as many as the hard limit lets us.
    rlimit files{};
    // Only the soft limit is raised, up to the hard one, which needs no privilege. A failure of
    // getrlimit or setrlimit is ignored and the old limit stays.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Shows the address actually bound, which matters when port 0 let the system choose one.
    std::printf("parcelo-service: listening on %s (data in %s)\n", service.baseUrl().c_str(), options.dataDir.c_str());
    std::printf("parcelo-service: web front end at %s/\n", service.context().publicUrl().c_str());
    std::printf("parcelo-service: web files from %s\n", options.webDir.c_str());
    if (options.retentionDays > 0)
        std::printf("parcelo-service: delivered messages and their files are kept %d days\n", options.retentionDays);
    // stdout is fully buffered when it is a pipe or a file, so the lines are flushed before the
    // thread blocks in sigwait for as long as the service runs.
    std::fflush(stdout);

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives; received holds which one, but it is not read.
    sigwait(&stopSignals, &received);
    std::printf("parcelo-service: stopping\n");
    std::fflush(stdout);
    // stop runs here on the main thread, outside any signal handler, and the keep-alive statistics
    // are read only after it returns.
    service.stop();
    std::printf("parcelo-service: longest keep-alive tick %.2f ms, %.2f ms on its thread's CPU\n",
                service.longestKeepAliveTickMs(), service.longestKeepAliveTickCpuMs());
    return 0;
}

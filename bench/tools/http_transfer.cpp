// Drives one transfer with the HTTP request client, for bench/transfer-vs-curl.sh:
//   http_transfer download <url> <destination>
//   http_transfer upload <url> <file>
// Exits 0 on success; prints "peak_rss_kib=<n>" (the process's peak resident set) on stdout.
#include "net/FormDataRequest.h"
#include "net/HTTPRequest.h"
#include "net/HTTPRequestDelegate.h"

#include <QCoreApplication>
#include <QUrl>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

namespace {
// Turns the request's delegate callbacks into the value app.exec() returns: 0 on finish, or 1 on
// failure after printing the request's error code and description to stderr.
class Waiter : public QObject, public HTTPRequestDelegate {
public:
    void requestFinished(HTTPRequest*) override { QCoreApplication::exit(0); }
    void requestFailed(HTTPRequest* request) override {
        std::fprintf(stderr, "failed: %d %s\n", request->error()->code, qPrintable(request->error()->description));
        QCoreApplication::exit(1);
    }
};
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Exit code 2 is kept for wrong usage, here and for an unknown mode, so that 1 means the
    // transfer itself failed.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s download|upload <url> <path>\n", argv[0]);
        return 2;
    }
    QString mode = QString::fromLocal8Bit(argv[1]);
    QUrl url(QString::fromLocal8Bit(argv[2]));
    QString path = QString::fromLocal8Bit(argv[3]);

    Waiter waiter;
    std::unique_ptr<HTTPRequest> request;
    if (mode == QLatin1String("download")) {
        request = HTTPRequest::requestWithURL(url);
        request->setDownloadDestinationPath(path);
        // The download is given path plus ".part" as its temporary file, so for out.bin the two
        // setters receive out.bin and out.bin.part.
        request->setTemporaryFileDownloadPath(path + ".part");
        request->setAllowResumeForFileDownloads(true);
    } else if (mode == QLatin1String("upload")) {
        auto form = FormDataRequest::requestWithURL(url);
        form->setPostValue(QStringLiteral("1"), QStringLiteral("mobile"));
        form->setFile(path, QString(), QStringLiteral("application/octet-stream"), QStringLiteral("attach"));
        request = std::move(form);
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    // The 90-second timeout and the delegate are set after the branch, so they apply to both
    // modes.
    request->setTimeOutSeconds(90);
    request->setDelegate(&waiter);
    request->startAsynchronous();
    // startAsynchronous returns at once, and exec runs the event loop until Waiter calls exit.
    int result = app.exec();

    // This is read after the loop ends, so the peak covers the whole transfer.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
    return result;
}

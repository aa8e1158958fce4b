// The `parcelo` program against the reference service: a file sent from the web side is pulled
// and fetched with `get`, and a picture goes out with `send-photo`, whose state `list` shows.
#include "support/ParceloProcess.h"
#include "support/ReferenceServiceProcess.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

using CliRun = ParceloRun;

class ParceloCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(service.port(), 0) << "the reference service did not start";
        home = TestSupport::makeTempDir(QStringLiteral("parcelo-cli-home"));
    }

    CliRun parcelo(const QStringList& arguments) {
        QProcessEnvironment environment;
        environment.insert("ORVIX_PARCELO_UPLOAD_HOST", service.host());
        environment.insert("ORVIX_PARCELO_WEB_ADDRESS", service.baseUrl() + "/");
        return runParcelo(QStringList{"--home", home, "--service-host", service.host()} + arguments, environment, 180000);
    }

    QString toid() {
        const CliRun run = parcelo({"number"});
        return run.out.trimmed().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(' '), -1);
    }

    ReferenceServiceProcess service;
    QString home;
};

TEST_F(ParceloCli, GetDownloadsAPulledAttachmentIntoAFolder) {
    ASSERT_EQ(parcelo({"register"}).status, 0);
    const QString number = toid();
    ASSERT_FALSE(number.isEmpty());
    QByteArray data(200000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    const int64_t msgID = service.sendFile(number, "report attached", "report.bin", data);
    ASSERT_GT(msgID, 0) << number.toStdString();
    const CliRun pulled = parcelo({"pull"});
    ASSERT_EQ(pulled.status, 0) << pulled.err.toStdString();

    const QString target = TestSupport::makeTempDir(QStringLiteral("parcelo-cli-target"));
    const CliRun got = parcelo({"get", QString::number(msgID), "--to", target});
    ASSERT_EQ(got.status, 0) << got.err.toStdString();
    const QString path = got.out.trimmed();
    EXPECT_EQ(path, QDir(target).filePath("report.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), data);
    // The progress bar went to standard error and reached the end.
    EXPECT_TRUE(got.err.contains("100%")) << got.err.toStdString();

    // A second copy does not replace the first.
    const CliRun again = parcelo({"get", QString::number(msgID), "--to", target});
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.out.trimmed(), QDir(target).filePath("report (2).bin"));

    const CliRun missing = parcelo({"get", "999999"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(parcelo({"get"}).status, 2);
}

TEST_F(ParceloCli, SendPhotoEndsInStateZeroAndListShowsIt) {
    const QString picture = TestSupport::makeTempDir(QStringLiteral("parcelo-cli-photo")) + "/shot.png";
    QImage image(900, 600, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 220));
    ASSERT_TRUE(image.save(picture));

    const CliRun sent = parcelo({"send-photo", picture});
    ASSERT_EQ(sent.status, 0) << sent.out.toStdString() << sent.err.toStdString();
    EXPECT_TRUE(sent.out.startsWith("0 MsgStateNormal (uploaded)")) << sent.out.toStdString();
    EXPECT_TRUE(sent.out.contains(QStringLiteral("照片上传成功"))) << sent.out.toStdString();

    const CliRun listed = parcelo({"list"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_TRUE(listed.out.contains("upload: 0 MsgStateNormal (uploaded)")) << listed.out.toStdString();
    EXPECT_EQ(service.photos(toid(), QString()).size(), 1u);

    // Nothing left to retry.
    const CliRun retried = parcelo({"send-photo", "--retry"});
    EXPECT_EQ(retried.status, 0);
    EXPECT_EQ(parcelo({"send-photo", "/nonexistent/picture.jpg"}).status, 2);
}

TEST_F(ParceloCli, FailedUploadIsListedAndRetried) {
    const QString picture = TestSupport::makeTempDir(QStringLiteral("parcelo-cli-photo")) + "/shot.jpg";
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 20));
    ASSERT_TRUE(image.save(picture));
    ASSERT_EQ(parcelo({"register"}).status, 0);

    // The upload host is not reachable for this run.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVIX_PARCELO_UPLOAD_HOST", "127.0.0.1:1");
    process.setProcessEnvironment(environment);
    process.start(TestSupport::binaryPath("parcelo"),
                  {"--home", home, "--service-host", service.host(), "send-photo", picture});
    ASSERT_TRUE(process.waitForFinished(180000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput()).startsWith("-401 MsgStateUploadFileFailed"));

    const CliRun listed = parcelo({"list", "--json"});
    EXPECT_TRUE(listed.out.contains(R"("name":"MsgStateUploadFileFailed")")) << listed.out.toStdString();

    // The retry keeps the unreachable host in the environment: the flag must win over it.
    QProcess retry;
    retry.setProcessEnvironment(environment);
    retry.start(TestSupport::binaryPath("parcelo"), {"--home", home, "--service-host", service.host(),
                                                     "--upload-host", service.host(), "send-photo", "--retry"});
    ASSERT_TRUE(retry.waitForFinished(180000));
    const QString retriedOut = QString::fromUtf8(retry.readAllStandardOutput());
    ASSERT_EQ(retry.exitCode(), 0) << retriedOut.toStdString() << retry.readAllStandardError().toStdString();
    EXPECT_TRUE(retriedOut.startsWith("0 MsgStateNormal")) << retriedOut.toStdString();
    EXPECT_EQ(service.photos(toid(), QString()).size(), 1u);
}

}  // namespace

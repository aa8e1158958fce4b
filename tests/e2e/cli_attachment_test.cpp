// The `parcelo` program against the reference service: a file sent from the web side is pulled
// and fetched with `get`, and a picture goes out with `send-photo`, whose state `list` shows.
#include "support/ProgramRun.h"
#include "support/ReferenceServiceProcess.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace {

using CliRun = ProgramRun;

class ParceloCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(service.port(), 0) << "the reference service did not start";
        home = TestSupport::makeTempDir(QStringLiteral("parcelo-cli-home"));
    }

    CliRun parcelo(const QStringList& arguments) {
        // Only the service host is given: the upload host and the web address follow it.
        return runParcelo(QStringList{"--home", home, "--service-host", service.host()} + arguments, {}, 180000,
                          {"ORVIX_PARCELO_UPLOAD_HOST", "ORVIX_PARCELO_WEB_ADDRESS", "ORVIX_PARCELO_SERVICE_HOST",
                           "ORVIX_PARCELO_HOME"});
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
    // The copy is the user's file: the mode their umask gives, not the profile's private 0600.
    const mode_t savedMask = ::umask(022);
    const CliRun got = parcelo({"get", QString::number(msgID), "--to", target});
    ::umask(savedMask);
    ASSERT_EQ(got.status, 0) << got.err.toStdString();
    const QString path = got.out.trimmed();
    EXPECT_EQ(path, QDir(target).filePath("report.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), data);
    struct stat copied {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &copied), 0);
    EXPECT_EQ(copied.st_mode & 0777, 0644u);
    // The progress bar went to standard error and reached the end.
    EXPECT_TRUE(got.err.contains("100%")) << got.err.toStdString();

    // A second copy does not replace the first.
    const CliRun again = parcelo({"get", QString::number(msgID), "--to", target});
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.out.trimmed(), QDir(target).filePath("report (2).bin"));

    // Local failures have their own status and say what is wrong.
    const CliRun missing = parcelo({"get", "999999"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_TRUE(missing.err.startsWith("parcelo: no stored message with id 999999")) << missing.err.toStdString();
    const int64_t textID = service.sendText(number, "only words");
    ASSERT_GT(textID, 0);
    ASSERT_EQ(parcelo({"pull"}).status, 0);
    const CliRun bare = parcelo({"get", QString::number(textID)});
    EXPECT_EQ(bare.status, 3);
    EXPECT_EQ(bare.err, QStringLiteral("parcelo: message %1 has no attachment\n").arg(textID));
    EXPECT_EQ(parcelo({"get"}).status, 2);
}

TEST_F(ParceloCli, ADiskFillingUnderADownloadIsALocalFailureAndTheNextTryCompletes) {
    ASSERT_EQ(parcelo({"register"}).status, 0);
    const QString number = toid();
    QByteArray data(400000, '\0');
    for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
    const int64_t msgID = service.sendFile(number, "big one", "big.bin", data);
    ASSERT_GT(msgID, 0);
    ASSERT_EQ(parcelo({"pull"}).status, 0);

    // A file-size limit on the program stops its writes part-way with an error, as a full disk
    // does; the limit and the ignored signal pass on to the child process.
    CliRun full;
    {
        TestSupport::FileSizeLimit limit(300000);
        ASSERT_TRUE(limit.active());
        full = parcelo({"get", QString::number(msgID)});
    }

    EXPECT_EQ(full.status, 3) << full.err.toStdString();
    // After the progress line, one problem line that names the file it could not write.
    EXPECT_TRUE(full.err.contains("\nparcelo: Failed to write file at path '")) << full.err.toStdString();
    EXPECT_FALSE(full.err.contains(QStringLiteral("the network failed"))) << full.err.toStdString();
    EXPECT_TRUE(full.out.isEmpty()) << full.out.toStdString();

    const CliRun again = parcelo({"get", QString::number(msgID)});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    QFile file(again.out.trimmed());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << again.out.toStdString();
    EXPECT_EQ(file.readAll(), data);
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
    // The confirmation names the web page of the service this client was given.
    EXPECT_TRUE(sent.out.contains(QStringLiteral("\n%1/\n").arg(service.baseUrl()))) << sent.out.toStdString();

    const CliRun listed = parcelo({"list"});
    ASSERT_EQ(listed.status, 0);
    EXPECT_TRUE(listed.out.contains("upload: 0 MsgStateNormal (uploaded)")) << listed.out.toStdString();
    EXPECT_EQ(service.photos(toid(), QString()).size(), 1u);

    // Nothing left to retry.
    const CliRun retried = parcelo({"send-photo", "--retry"});
    EXPECT_EQ(retried.status, 0);
    EXPECT_EQ(parcelo({"send-photo", "/nonexistent/picture.jpg"}).status, 2);
    // A file that is no picture is a local failure, and makes no message.
    const QString pdf = TestSupport::makeTempDir(QStringLiteral("parcelo-cli-pdf")) + "/paper.pdf";
    QFile pdfFile(pdf);
    ASSERT_TRUE(pdfFile.open(QIODevice::WriteOnly));
    pdfFile.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    pdfFile.close();
    const CliRun refused = parcelo({"send-photo", pdf});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, QStringLiteral("parcelo: not a picture: %1\n").arg(pdf));
    EXPECT_EQ(parcelo({"list"}).out.count(QLatin1Char('\n')), 1);
}

TEST_F(ParceloCli, FailedUploadIsListedAndRetried) {
    const QString picture = TestSupport::makeTempDir(QStringLiteral("parcelo-cli-photo")) + "/shot.jpg";
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 20));
    ASSERT_TRUE(image.save(picture));
    ASSERT_EQ(parcelo({"register"}).status, 0);

    // The upload host is not reachable for these runs: two photos fail.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVIX_PARCELO_UPLOAD_HOST", "127.0.0.1:1");
    for (int i = 0; i < 2; ++i) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(TestSupport::binaryPath("parcelo"),
                      {"--home", home, "--service-host", service.host(), "send-photo", picture});
        ASSERT_TRUE(process.waitForFinished(180000));
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput()).startsWith("-401 MsgStateUploadFileFailed"));
        // The address tried and why, after the table's text.
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(err.endsWith("parcelo: connecting to 127.0.0.1:1: connection refused\n")) << err.toStdString();
    }

    // Each failed photo has an id of its own, the newer listed first, and `get` names each one.
    const CliRun listed = parcelo({"list", "--json"});
    const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << listed.out.toStdString();
    std::vector<int64_t> ids;
    for (const QString& line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        EXPECT_EQ(object["upload"].toObject()["name"].toString(), QStringLiteral("MsgStateUploadFileFailed"));
        ids.push_back(object["id"].toInteger());
    }
    EXPECT_GT(ids[0], ids[1]);
    for (const int64_t id : ids) {
        const CliRun got = parcelo({"get", QString::number(id)});
        EXPECT_EQ(got.status, 0) << got.err.toStdString();
        EXPECT_TRUE(got.out.trimmed().endsWith(".jpg")) << got.out.toStdString();
    }
    EXPECT_NE(parcelo({"get", QString::number(ids[0])}).out, parcelo({"get", QString::number(ids[1])}).out);

    // The retry keeps the unreachable host in the environment: the flag must win over it.
    QProcess retry;
    retry.setProcessEnvironment(environment);
    retry.start(TestSupport::binaryPath("parcelo"), {"--home", home, "--service-host", service.host(),
                                                     "--upload-host", service.host(), "send-photo", "--retry"});
    ASSERT_TRUE(retry.waitForFinished(180000));
    const QString retriedOut = QString::fromUtf8(retry.readAllStandardOutput());
    ASSERT_EQ(retry.exitCode(), 0) << retriedOut.toStdString() << retry.readAllStandardError().toStdString();
    EXPECT_TRUE(retriedOut.startsWith("0 MsgStateNormal")) << retriedOut.toStdString();
    EXPECT_EQ(retriedOut.count(QStringLiteral("0 MsgStateNormal")), 2) << retriedOut.toStdString();
    EXPECT_EQ(service.photos(toid(), QString()).size(), 2u);
}

}  // namespace

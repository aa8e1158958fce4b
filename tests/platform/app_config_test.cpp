#include "platform/AppConfig.h"
#include "platform/AppInfo.h"
#include "platform/AppPaths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QVariant>

namespace {
void writeConfig(const QString& root, const QByteArray& text) {
    QFile file(root + "/config.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}
}  // namespace

class AppConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestSupport::makeTempDir(QStringLiteral("parcelo-config"));
        AppPaths::setProfileRoot(root);
        qunsetenv("ORVIX_PARCELO_SERVICE_HOST");
        qunsetenv("ORVIX_PARCELO_UPLOAD_HOST");
        AppConfig::reload();
    }
    void TearDown() override {
        qunsetenv("ORVIX_PARCELO_SERVICE_HOST");
        qunsetenv("ORVIX_PARCELO_UPLOAD_HOST");
        AppPaths::setProfileRoot(QString());
        AppConfig::reload();
    }
    QString root;
};

TEST_F(AppConfigTest, DefaultsPointAtTheLocalReferenceService) {
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("127.0.0.1:8080"));
    EXPECT_EQ(AppConfig::uploadHost(), QStringLiteral("127.0.0.1:8080"));
    EXPECT_EQ(AppConfig::feedbackHost(), QStringLiteral("127.0.0.1:8080"));
    EXPECT_EQ(AppConfig::webAddress(), QStringLiteral("http://127.0.0.1:8080/"));
    EXPECT_EQ(AppConfig::serviceEndpoint(), QStringLiteral("http://127.0.0.1:8080/intf.php"));
}

TEST_F(AppConfigTest, FileThenEnvironmentThenOverride) {
    writeConfig(root, "[client]\nservice_host=file.example:81\nupload_host=up.example\nstore_id=42\n");
    AppConfig::reload();
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("file.example:81"));
    EXPECT_EQ(AppConfig::uploadHost(), QStringLiteral("up.example"));
    EXPECT_EQ(AppConfig::storeIdentifier(), QStringLiteral("42"));

    qputenv("ORVIX_PARCELO_SERVICE_HOST", "env.example:82");
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("file.example:81"));  // read once
    AppConfig::reload();
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("env.example:82"));
    EXPECT_EQ(AppConfig::uploadHost(), QStringLiteral("up.example"));  // untouched by the other variable

    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("flag.example:83"));
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("flag.example:83"));
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QString());
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("env.example:82"));
}

TEST_F(AppConfigTest, EmptyValuesCountAsUnsetAndSchemesAreDropped) {
    writeConfig(root, "[client]\nservice_host=\nupload_host=http://up.example:90/\n");
    qputenv("ORVIX_PARCELO_SERVICE_HOST", "");
    AppConfig::reload();
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("127.0.0.1:8080"));
    EXPECT_EQ(AppConfig::uploadHost(), QStringLiteral("up.example:90"));
}

TEST_F(AppConfigTest, UploadFeedbackAndWebAddressFollowTheServiceHostUnlessSet) {
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::uploadHost(), QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::feedbackHost(), QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::webAddress(), QStringLiteral("http://127.0.0.1:9123/"));
    writeConfig(root, "[client]\nupload_host=up.example\nweb_address=https://drop.example/\n");
    AppConfig::reload();
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::uploadHost(), QStringLiteral("up.example"));
    EXPECT_EQ(AppConfig::feedbackHost(), QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::webAddress(), QStringLiteral("https://drop.example/"));
}

TEST_F(AppConfigTest, StoredValuesAreReadBackAndKeepTheOverrides) {
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("flag.example:83"));
    ASSERT_TRUE(AppConfig::store(AppConfig::Key::HardwareAddress, QStringLiteral("02:11:22:33:44:55")));
    EXPECT_EQ(AppConfig::hardwareAddress(), QStringLiteral("02:11:22:33:44:55"));
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("flag.example:83"));
    AppConfig::reload();
    EXPECT_EQ(AppConfig::hardwareAddress(), QStringLiteral("02:11:22:33:44:55"));  // in the file
    ASSERT_TRUE(AppConfig::store(AppConfig::Key::HardwareAddress, QString()));
    EXPECT_EQ(AppConfig::hardwareAddress(), QString());
}

TEST(AppConfigHosts, HostAndPortShapes) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"127.0.0.1:8080", true},  {"localhost", true},       {"drop.example.org:1", true},
                 {"[::1]:8080", true},      {"host:65535", true},      {"nonsense:abc", false},
                 {"host:0", false},         {"host:65536", false},     {"host:", false},
                 {"", false},               {"a b", false},            {"host/path", false},
                 {"-host", false},          {"::1", false},            {"host:80:81", false}};
    for (const auto& c : cases) EXPECT_EQ(AppConfig::isHostAndPort(QString::fromLatin1(c.text)), c.valid) << c.text;
}

TEST(AppInfoTest, VersionsReachTheApplicationObject) {
    EXPECT_EQ(AppInfo::shortVersion(), QStringLiteral("1.0.0"));
    AppInfo::applyToApplication();
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(QCoreApplication::instance()->property("CFBundleVersion").toString(), AppInfo::bundleVersion());
}

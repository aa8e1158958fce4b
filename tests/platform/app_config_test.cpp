/*
 * Tests how AppConfig layers its defaults, the profile's config.ini, environment variables and
 * setOverride. It also tests host validation and URL building, AppInfo's version propagation and
 * the decoding of very large pictures. Before each test the fixture points AppPaths at a fresh
 * temporary profile, clears the two host variables and reloads. Afterwards it undoes this and
 * reloads again, so values that are read once at reload do not leak between tests. The host tests
 * use no fixture, because they only pass literal text to the checking and URL functions.
 */
#include "platform/AppConfig.h"
#include "platform/AppInfo.h"
#include "platform/AppPaths.h"
#include "platform/PictureFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QVariant>

namespace {
// ASSERT_TRUE in a void helper only returns from the helper, and the calling test carries on.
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
        // Every config read now goes to this profile's config.ini, the file that writeConfig
        // writes.
        AppPaths::setProfileRoot(root);
        // Cleared so that a host set in the runner's environment cannot change the defaults
        // checked below.
        qunsetenv("ORVIX_PARCELO_SERVICE_HOST");
        qunsetenv("ORVIX_PARCELO_UPLOAD_HOST");
        // Values are read at reload, so the new profile and environment take effect only after
        // this call.
        AppConfig::reload();
    }
    void TearDown() override {
        qunsetenv("ORVIX_PARCELO_SERVICE_HOST");
        qunsetenv("ORVIX_PARCELO_UPLOAD_HOST");
        // Drops the temporary root so later tests do not read this profile.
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
    // The service endpoint is the service host's URL with /intf.php appended.
    EXPECT_EQ(AppConfig::serviceEndpoint(), QStringLiteral("http://127.0.0.1:8080/intf.php"));
}

// Precedence from low to high: file, then environment (seen only after reload), then override.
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

    // An override takes effect without a reload. Setting it to an empty string removes it, and the
    // environment value shows again.
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("flag.example:83"));
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("flag.example:83"));
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QString());
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("env.example:82"));
}

// An empty file value and an empty variable both fall through to the default.
TEST_F(AppConfigTest, EmptyValuesCountAsUnsetAndSchemesAreDropped) {
    writeConfig(root, "[client]\nservice_host=\nupload_host=http://up.example:90/\n");
    qputenv("ORVIX_PARCELO_SERVICE_HOST", "");
    AppConfig::reload();
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("127.0.0.1:8080"));
    EXPECT_EQ(AppConfig::uploadHost(), QStringLiteral("up.example:90"));
}

// Upload, feedback and web address derive from the service host unless they have values of their
// own. Here the file sets upload and web address, while feedback keeps following the override.
TEST_F(AppConfigTest, UploadFeedbackAndWebAddressFollowTheServiceHostUnlessSet) {
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::uploadHost(), QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::feedbackHost(), QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::webAddress(), QStringLiteral("http://127.0.0.1:9123/"));
    writeConfig(root, "[client]\nupload_host=up.example\nweb_address=https://drop.example/\n");
    AppConfig::reload();
    // The override is applied again after the reload, before the derived values are read.
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::uploadHost(), QStringLiteral("up.example"));
    EXPECT_EQ(AppConfig::feedbackHost(), QStringLiteral("127.0.0.1:9123"));
    EXPECT_EQ(AppConfig::webAddress(), QStringLiteral("https://drop.example/"));
}

// store() updates the value at once, writes it to the profile file and leaves overrides in place.
// Storing an empty string clears the value.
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

// Each rejected case breaks one rule: a non-numeric port, port 0, a port above 65535, an empty
// port, empty text, a space, a path, a leading hyphen, unbracketed IPv6 and two ports.
TEST(AppConfigHosts, HostAndPortShapes) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"127.0.0.1:8080", true},  {"localhost", true},       {"drop.example.org:1", true},
                 {"[::1]:8080", true},      {"host:65535", true},      {"nonsense:abc", false},
                 {"host:0", false},         {"host:65536", false},     {"host:", false},
                 {"", false},               {"a b", false},            {"host/path", false},
                 {"-host", false},          {"::1", false},            {"host:80:81", false}};
    // Streaming c.text names the failing case in the output.
    for (const auto& c : cases) EXPECT_EQ(AppConfig::isHostAndPort(QString::fromLatin1(c.text)), c.valid) << c.text;
}

// Only http and https are accepted as schemes, in any case. What follows the scheme must still be
// a valid host and port without a path.
TEST(AppConfigHosts, HostSchemes) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"https://host:8443", true}, {"http://host", true},  {"HTTPS://[::1]:1", true},
                 {"ftp://host", false},       {"https://", false},    {"https:/host", false},
                 {"https://host:0", false},   {"https://a b", false}, {"https://host/x", false}};
    for (const auto& c : cases)
        EXPECT_EQ(AppConfig::isHostAndPort(QString::fromLatin1(c.text)), c.valid) << c.text;
}

TEST(AppConfigHosts, EveryAddressComesFromTheHostValue) {
    const struct {
        const char* host;
        const char* path;
        const char* url;
        bool tls;
    } cases[] = {
        {"127.0.0.1:8080", "/intf.php", "http://127.0.0.1:8080/intf.php", false},
        {"drop.example", "/msg/upload", "http://drop.example/msg/upload", false},
        {"http://drop.example:81/", "/care/upload", "http://drop.example:81/care/upload", false},
        {"https://drop.example:8443", "/intf.php", "https://drop.example:8443/intf.php", true},
        {"HTTPS://drop.example/", "/", "https://drop.example/", true},
        {"https://[::1]:8443", "", "https://[::1]:8443", true},
        {" [::1]:80 ", "/push/listen", "http://[::1]:80/push/listen", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppConfig::urlOf(QString::fromLatin1(c.host), QString::fromLatin1(c.path)),
                  QString::fromLatin1(c.url))
            << c.host;
        EXPECT_EQ(AppConfig::usesTls(QString::fromLatin1(c.host)), c.tls) << c.host;
    }
}

// An https service host keeps its scheme, lower-cased and without the slash, and every derived
// address inherits it.
TEST_F(AppConfigTest, AnHttpsServiceHostCarriesItsSchemeToEveryAddress) {
    writeConfig(root, "[client]\nservice_host=HTTPS://drop.example:8443/\nca_file=/etc/parcelo/ca.pem\n");
    AppConfig::reload();
    EXPECT_EQ(AppConfig::serviceHost(), QStringLiteral("https://drop.example:8443"));
    EXPECT_EQ(AppConfig::serviceEndpoint(), QStringLiteral("https://drop.example:8443/intf.php"));
    EXPECT_EQ(AppConfig::url(AppConfig::Key::UploadHost, QStringLiteral("/msg/upload")),
              QStringLiteral("https://drop.example:8443/msg/upload"));
    EXPECT_EQ(AppConfig::url(AppConfig::Key::FeedbackHost, QStringLiteral("/care/upload")),
              QStringLiteral("https://drop.example:8443/care/upload"));
    EXPECT_EQ(AppConfig::webAddress(), QStringLiteral("https://drop.example:8443/"));
    EXPECT_EQ(AppConfig::caFile(), QStringLiteral("/etc/parcelo/ca.pem"));
    // An upload host of its own keeps its own scheme.
    AppConfig::setOverride(AppConfig::Key::UploadHost, QStringLiteral("up.example:90"));
    EXPECT_EQ(AppConfig::url(AppConfig::Key::UploadHost, QStringLiteral("/msg/upload")),
              QStringLiteral("http://up.example:90/msg/upload"));
    // After reload, the CA-file variable replaces the file's ca_file. It is unset here because the
    // fixture clears only the host variables.
    qputenv("ORVIX_PARCELO_CA_FILE", "/tmp/other-ca.pem");
    AppConfig::reload();
    EXPECT_EQ(AppConfig::caFile(), QStringLiteral("/tmp/other-ca.pem"));
    qunsetenv("ORVIX_PARCELO_CA_FILE");
}

// applyToApplication copies the short version to QCoreApplication and the bundle version into a
// dynamic property.
TEST(AppInfoTest, VersionsReachTheApplicationObject) {
    EXPECT_EQ(AppInfo::shortVersion(), QStringLiteral("1.0.0"));
    AppInfo::applyToApplication();
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0"));
    EXPECT_EQ(QCoreApplication::instance()->property("CFBundleVersion").toString(), AppInfo::bundleVersion());
}

TEST(AppInfoTest, PicturesAsLargeAsCamerasMakeAreDecoded) {
    // 7200 × 5000 is 36 megapixels, 144 MB of pixels: past the 128 MB Qt allows by default, which
    // turned such photos away as "not a picture".
    const QString folder = TestSupport::makeTempDir(QStringLiteral("parcelo-big-picture"));
    const QString path = QDir(folder).filePath(QStringLiteral("camera.jpg"));
    QImage photo(7200, 5000, QImage::Format_RGB32);
    ASSERT_FALSE(photo.isNull());
    photo.fill(QColor(70, 130, 60));
    // Quality 60 and a uniform fill keep the file small despite its size in pixels.
    ASSERT_TRUE(photo.save(path, "JPEG", 60));
    // Frees the pixel buffer before loading, so the test does not hold two such images.
    photo = QImage();
    // Called before the load, which depends on the application settings applied here.
    AppInfo::applyToApplication();
    const OrientedImage loaded = PictureFile::load(path);
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), QSize(7200, 5000));
}

// The rules behind the settings, feedback, version-check and viewer screens, as tables of cases:
// the send-password rule and what is sent, version parsing and comparison, the display kinds, the
// feedback form body, the invitation, the QR code, the album and the mail arguments.
#include "tour/SampleMedia.h"
#include "model/CoredataMgr.h"
#include "model/User.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "view/AppStoreMgr.h"
#include "view/ConfigViewController.h"
#include "view/ImageBrowserView/FileBrowserViewController.h"
#include "view/MediaSupport.h"
#include "view/PhotoAlbum.h"
#include "view/QRCodeImage.h"
#include "view/SetPermitCodeViewController.h"
#include "view/ShareMessageHelper.h"
#include "view/VxFeedbackHelper.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using Check = SetPermitCodeViewController::Check;

TEST(PermitCodeRule, CountsCharactersNotBytesOrUnits) {
    const struct {
        QString text;
        Check expected;
    } cases[] = {
        {QString(), Check::Empty},
        {QStringLiteral("abc"), Check::BadLength},
        {QStringLiteral("abcd"), Check::Ok},
        {QStringLiteral("a1b2c3d4e5f6g7h8"), Check::Ok},       // 16
        {QStringLiteral("a1b2c3d4e5f6g7h8i"), Check::BadLength},  // 17
        {QStringLiteral("!@#$"), Check::Ok},                   // kinds of characters are the service's business
        {QStringLiteral("密码一二"), Check::Ok},               // 4 characters, 12 UTF-8 bytes
        {QStringLiteral("😀😀😀"), Check::BadLength},          // 3 characters, 6 UTF-16 units
        {QStringLiteral("😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀"), Check::Ok},  // 16 characters, 32 units
    };
    for (const auto& c : cases) EXPECT_EQ(SetPermitCodeViewController::checkPermitCode(c.text), c.expected) << c.text.toStdString();
}

TEST(PermitCodeRule, PasswordSentInEachCase) {
    using State = SetPermitCodeViewController::State;
    const QString mask = SetPermitCodeViewController::kMask;
    const struct {
        const char* name;
        State state;
        std::optional<QString> expected;
    } cases[] = {
        {"switch off removes", {false, mask, false, false, "stored1", "last1"}, std::nullopt},
        {"typed text wins", {true, "typed99", true, true, "stored1", "last1"}, QStringLiteral("typed99")},
        {"re-enabled without typing sends the last", {true, mask, false, true, QString(), "last1"}, QStringLiteral("last1")},
        {"set and untouched re-sends the stored", {true, mask, false, false, "stored1", "last1"}, QStringLiteral("stored1")},
    };
    for (const auto& c : cases) {
        const auto sent = SetPermitCodeViewController::permitCodeToSend(c.state);
        EXPECT_EQ(sent, c.expected) << c.name;
        EXPECT_NE(sent, std::optional<QString>(mask)) << c.name << ": the mask itself is never sent";
    }
}

TEST(VersionCheck, ParsingTable) {
    const struct {
        QString text;
        VersionInfo expected;
    } cases[] = {
        {QString(), {0, 0, 0}},
        {QStringLiteral(""), {0, 0, 0}},
        {QStringLiteral("1"), {1, 0, 0}},
        {QStringLiteral("1.2"), {1, 2, 0}},
        {QStringLiteral("1.2.1"), {1, 2, 1}},
        {QStringLiteral("1.10.3.9"), {1, 10, 3}},
        {QStringLiteral("2.0beta.7rc"), {2, 0, 7}},
        {QStringLiteral("v2.1.1"), {0, 1, 1}},
        {QStringLiteral("3..4"), {3, 0, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(AppStoreMgr::getVersionInfo(c.text), c.expected) << c.text.toStdString();
}

TEST(VersionCheck, ComparisonAndNewerThanRunning) {
    const struct {
        const char* first;
        const char* second;
        int sign;
    } cases[] = {
        {"1.2.1", "1.2", 1}, {"1.2", "1.2", 0}, {"1.10", "1.9", 1}, {"2.0", "2.0.0", 0}, {"1.9.9", "2.0", -1}, {"0.0.1", "", 1},
    };
    for (const auto& c : cases) {
        const int d = AppStoreMgr::compareVersion(AppStoreMgr::getVersionInfo(c.first), AppStoreMgr::getVersionInfo(c.second));
        EXPECT_EQ((d > 0) - (d < 0), c.sign) << c.first << " vs " << c.second;
    }
    AppStoreMgr mgr;
    mgr.runningVersion = QStringLiteral("1.2");
    EXPECT_TRUE(mgr.isNewVersion(QStringLiteral("1.2.1")));
    EXPECT_FALSE(mgr.isNewVersion(QStringLiteral("1.2")));
    EXPECT_FALSE(mgr.isNewVersion(QString()));
    mgr.runningVersion = QStringLiteral("1.9");
    EXPECT_TRUE(mgr.isNewVersion(QStringLiteral("1.10")));
    EXPECT_EQ(AppStoreMgr::defaultAppStoreMgr(), nullptr) << "the shipped client never asks the store";
}

TEST(VersionCheck, FirstFiringAndReplies) {
    const double now = 1.7e9, hour = 3600;
    EXPECT_DOUBLE_EQ(AppStoreMgr::firstDetectDelay(now - 5 * hour, now), 1 * hour);
    EXPECT_DOUBLE_EQ(AppStoreMgr::firstDetectDelay(now - 7 * hour, now), 0);
    EXPECT_DOUBLE_EQ(AppStoreMgr::firstDetectDelay(0, now), 0);
    EXPECT_DOUBLE_EQ(AppStoreMgr::firstDetectDelay(now, now), 6 * hour);

    const struct {
        const char* body;
        std::optional<QString> version;
    } replies[] = {
        {R"({"resultCount":1,"results":[{"version":"1.4.2"}]})", QStringLiteral("1.4.2")},
        {R"({"results":[{"version":"2.0"},{"version":"9.9"}]})", QStringLiteral("2.0")},
        {R"({"results":[]})", std::nullopt},
        {R"({"results":[{"trackName":"x"}]})", std::nullopt},
        {R"({"results":[{"version":3}]})", std::nullopt},
        {R"({"errno":1})", std::nullopt},
        {"<html>not json</html>", std::nullopt},
    };
    for (const auto& r : replies) EXPECT_EQ(AppStoreMgr::versionFromReply(QByteArray(r.body)), r.version) << r.body;

    AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QStringLiteral("6401"));
    AppStoreMgr mgr;
    const QUrl page = mgr.storePageUrl();
    EXPECT_EQ(page.scheme(), QStringLiteral("itms"));
    EXPECT_EQ(page.path(), QStringLiteral("/WebObjects/MZStore.woa/wa/viewSoftware"));
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("id")), QStringLiteral("6401"));
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("mt")), QStringLiteral("8"));
    EXPECT_EQ(mgr.lookupUrl().path(), QStringLiteral("/lookup"));
    EXPECT_EQ(QUrlQuery(mgr.lookupUrl()).queryItemValue(QStringLiteral("id")), QStringLiteral("6401"));
    AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QString());
}

TEST(FileViewer, DisplayKindsAsStored) {
    using K = FileBrowserViewController::Kind;
    const struct {
        const char* type;
        bool isImage;
        K kind;
    } cases[] = {
        {"pdf", false, K::PageView},  {"gif", false, K::PageView},   {"png", true, K::PageView},   {"mp3", true, K::PageView},
        {"doc", false, K::DocumentPreview}, {"pptx", false, K::DocumentPreview}, {"csv", false, K::DocumentPreview},
        {"rtf", false, K::DocumentPreview}, {"DOC", false, K::NotSupported}, {"PDF", false, K::NotSupported},
        {"txt", false, K::TextView},  {"htm", false, K::TextView},   {"log", false, K::TextView},  {"xml", false, K::TextView},
        {"mp3", false, K::MediaPlayer}, {"MP3", false, K::NotSupported}, {"zip", false, K::NotSupported}, {"", false, K::NotSupported},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileBrowserViewController::fileViewTypeByFileType(QString::fromLatin1(c.type), c.isImage), c.kind)
            << c.type << (c.isImage ? " (image)" : "");
}

QString md5sumOf(const QByteArray& bytes) {
    QProcess md5;
    md5.start(QStringLiteral("md5sum"));
    md5.write(bytes);
    md5.closeWriteChannel();
    md5.waitForFinished();
    return QString::fromLatin1(md5.readAllStandardOutput().left(32));
}

TEST(Feedback, BodyShapeFieldsAndVerify) {
    const QByteArray body = VxFeedbackHelper::formBody({{QStringLiteral("content"), QStringLiteral("#M#\n第一行\n第二行")},
                                                         {QStringLiteral("tag"), QStringLiteral("a\"b&c")}});
    const QByteArray b = "abqkjsfsdkfaskdfjlasf----------------";
    const QByteArray expected = "--" + b + "\nContent-Disposition: form-data; name=\"content\"\n\n#M#\n" +
                                QStringLiteral("第一行\n第二行").toUtf8() + "\n--" + b +
                                "\nContent-Disposition: form-data; name=\"tag\"\n\na\"b&c\n--" + b + "--\n";
    EXPECT_EQ(body, expected);
    EXPECT_FALSE(body.contains('\r'));
    EXPECT_EQ(VxFeedbackHelper::kBoundary.size(), 37);

    VxFeedbackHelper::setDeviceTypeOverride(QStringLiteral("ThinkPad X1"));
    VxFeedbackHelper* helper = VxFeedbackHelper::shareHelper();
    helper->content = QStringLiteral("很好用");
    helper->project = VxFeedbackHelper::kProject;
    helper->contactMethod.clear();
    auto names = [](const VxFeedbackHelper::Fields& fields) {
        QStringList out;
        for (const auto& f : fields) out << f.first;
        out.sort();
        return out;
    };
    const VxFeedbackHelper::Fields plain = helper->getPostParamsForFeedback();
    EXPECT_EQ(names(plain), QStringList({"content", "project", "sys", "tag", "ver", "verify"}));
    helper->contactMethod = QStringLiteral("lina@example.org");
    const VxFeedbackHelper::Fields withContact = helper->getPostParamsForFeedback();
    EXPECT_EQ(names(withContact), QStringList({"contact", "content", "project", "sys", "tag", "umsg", "ver", "verify"}));
    QMap<QString, QString> values;
    for (const auto& f : withContact) values[f.first] = f.second;
    EXPECT_EQ(values["content"], QStringLiteral("#ThinkPad X1#\n很好用"));
    EXPECT_EQ(values["project"], QStringLiteral("redozozor_irezuv"));
    EXPECT_EQ(values["tag"], QStringLiteral("feedback"));
    EXPECT_EQ(values["umsg"], QString());
    // Checked against md5sum, not against ourselves.
    EXPECT_EQ(values["verify"], md5sumOf((values["project"] + values["content"] + "529rodirozoduredo").toUtf8()));
    helper->stopFeedback();
    EXPECT_FALSE(helper->content.has_value());

    // Every change of model, text or project changes the digest; it is always 32 lower-case hex digits.
    const QString base = VxFeedbackHelper::verifyField(QStringLiteral("p"), VxFeedbackHelper::contentField("A", "t"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(base).hasMatch()) << base.toStdString();
    EXPECT_NE(base, VxFeedbackHelper::verifyField("p", VxFeedbackHelper::contentField("B", "t")));
    EXPECT_NE(base, VxFeedbackHelper::verifyField("p", VxFeedbackHelper::contentField("A", "u")));
    EXPECT_NE(base, VxFeedbackHelper::verifyField("q", VxFeedbackHelper::contentField("A", "t")));
    VxFeedbackHelper::setDeviceTypeOverride(QString());
}

TEST(Feedback, ReplyRules) {
    const struct {
        const char* body;
        bool ok;
        const char* errmsg;
    } cases[] = {
        {R"({"errno":0})", true, ""},
        {R"({"errno":"0"})", true, ""},
        {R"({"errno":1,"errmsg":"太频繁"})", false, "太频繁"},
        {R"({"errno":4})", false, ""},
        {"not json", false, ""},
        {"", false, ""},
        {R"([0])", false, ""},
    };
    for (const auto& c : cases) {
        QString errmsg;
        EXPECT_EQ(VxFeedbackHelper::judgeReply(QByteArray(c.body), &errmsg), c.ok) << c.body;
        EXPECT_EQ(errmsg, QString::fromUtf8(c.errmsg)) << c.body;
    }
}

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("parcelo-settings")));
        AppConfig::reload();
    }
    void TearDown() override {
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(QString());
        AppConfig::setOverride(AppConfig::Key::WebAddress, QString());
        PhotoAlbum::setDirectory(QString());
    }
};

TEST_F(ProfileTest, InvitationCarriesThePasswordOnlyWhenSet) {
    AppConfig::setOverride(AppConfig::Key::WebAddress, QStringLiteral("http://send.example.org/"));
    User* user = User::defaultUser();
    user->setToid(QStringLiteral("86120355"));
    user->setTokey(QStringLiteral("lina2026"));
    EXPECT_EQ(ConfigViewController::invitationText(),
              QStringLiteral("在电脑浏览器输入下面网址即可将资料发送到我的手机。\nhttp://send.example.org/\n我的Parcelo号:lina2026"));
    user->setPermitcode(QStringLiteral("pw12"));
    EXPECT_TRUE(ConfigViewController::invitationText().endsWith(QStringLiteral("我的Parcelo号:lina2026\n发送密码:pw12")));
    const QUrl page(ConfigViewController::sendPageAddress());
    EXPECT_EQ(page.host(), QStringLiteral("send.example.org"));
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("to")), QStringLiteral("lina2026"));
    // A number with characters that mean something in a query stays one value.
    user->setTokey(QStringLiteral("a&b=c"));
    EXPECT_EQ(QUrlQuery(QUrl(ConfigViewController::sendPageAddress())).queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded),
              QStringLiteral("a&b=c"));
}

TEST(QRCode, FinderPatternsAndQuietZone) {
    const auto rows = QRCodeImage::modules(QStringLiteral("http://127.0.0.1:8080/?to=lina2026"));
    ASSERT_GE(rows.size(), 21);
    const int n = int(rows.size());
    // The three 7 × 7 finder patterns: dark ring, light ring, dark 3 × 3 centre.
    auto finderAt = [&](int x0, int y0) {
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                if (rows[y0 + y][x0 + x] != (ring || centre)) return false;
            }
        return true;
    };
    EXPECT_TRUE(finderAt(0, 0));
    EXPECT_TRUE(finderAt(n - 7, 0));
    EXPECT_TRUE(finderAt(0, n - 7));
    EXPECT_FALSE(finderAt(n - 7, n - 7));
    const QImage image = QRCodeImage::encode(QStringLiteral("x"), 200);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white)) << "quiet zone";
    const int scale = image.width() / (int(QRCodeImage::modules("x").size()) + 2 * QRCodeImage::kQuietModules);
    EXPECT_EQ(image.pixelColor(QRCodeImage::kQuietModules * scale, QRCodeImage::kQuietModules * scale), QColor(Qt::black));
}

TEST_F(ProfileTest, AlbumKeepsNamesInsideAndNeverOverwrites) {
    const QString album = TestSupport::makeTempDir(QStringLiteral("parcelo-album"));
    PhotoAlbum::setDirectory(album + QStringLiteral("/Pictures"));
    const QString source = TestSupport::makeTempDir() + QStringLiteral("/p.png");
    QImage(8, 8, QImage::Format_RGB32).save(source);
    OptionalError error;
    const QString first = PhotoAlbum::savePicture(source, QStringLiteral("../../海边.png"), &error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(first.startsWith(album + QStringLiteral("/Pictures/"))) << first.toStdString();
    const QString second = PhotoAlbum::savePicture(source, QStringLiteral("../../海边.png"), &error);
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFile::exists(first) && QFile::exists(second));
    EXPECT_EQ(QDir(album).entryList(QDir::Files).size(), 0) << "nothing escaped the album folder";

    const QString text = TestSupport::makeTempDir() + QStringLiteral("/t.jpg");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    OptionalError refused;
    EXPECT_TRUE(PhotoAlbum::savePicture(text, QStringLiteral("t.jpg"), &refused).isEmpty());
    EXPECT_TRUE(refused.has_value());
}

TEST(MediaPlayer, PluginCheckNeedsEveryPlugin) {
    const QString dir = TestSupport::makeTempDir(QStringLiteral("parcelo-gst"));
    EXPECT_FALSE(MediaSupport::pluginsPresent({dir}));
    for (const char* name : {"libgstplayback.so", "libgstaudioconvert.so", "libgstaudioresample.so", "libgstvolume.so"}) {
        QFile(dir + "/" + name).open(QIODevice::WriteOnly);
    }
    EXPECT_FALSE(MediaSupport::pluginsPresent({dir})) << "the sink is missing";
    QFile(dir + "/libgstautodetect.so").open(QIODevice::WriteOnly);
    EXPECT_TRUE(MediaSupport::pluginsPresent({QStringLiteral("/nonexistent"), dir}));
}

TEST(Mail, AttachmentArguments) {
    const QStringList args = ShareMessageHelper::attachmentMailArguments(QStringLiteral("报告.pdf"), QStringLiteral("http://s.example/x"),
                                                                          QStringLiteral("/tmp/m/报告.pdf"));
    ASSERT_EQ(args.size(), 7);
    EXPECT_EQ(args[2], QStringLiteral("OrvixParcelo分享文件：“报告.pdf”"));
    EXPECT_EQ(args[4], QStringLiteral("HI，\n我通过OrvixParcelo给你分享了文件：“报告.pdf”\n文件查看地址： http://s.example/x \n"));
    EXPECT_EQ(args[5], QStringLiteral("--attach"));
    EXPECT_EQ(args[6], QStringLiteral("/tmp/m/报告.pdf"));
}

TEST(SampleMedia, SilentMp3FramesAndGb18030) {
    const QByteArray mp3 = SampleMedia::silentMp3(3);
    ASSERT_EQ(mp3.size(), 3 * 417);
    EXPECT_EQ(uchar(mp3[417]), 0xFF);
    EXPECT_EQ(uchar(mp3[418]), 0xFB);
    // GB 18030 is two bytes per common Chinese character: "中文" is D6 D0 CE C4.
    EXPECT_EQ(SampleMedia::gb18030(QStringLiteral("中文")), QByteArray::fromHex("d6d0cec4"));
}

}  // namespace

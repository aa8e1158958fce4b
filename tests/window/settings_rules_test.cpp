// The rules behind the settings and viewer screens, as tables of cases: the send-password rule and
// what is sent, the display kinds, the invitation, the QR code and the mail arguments. The version
// lookup's, the feedback form's, the album's and the media check's rules are tested with their code
// in tests/service and tests/platform.
#include "tour/SampleMedia.h"
#include "model/CoredataMgr.h"
#include "model/User.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/SealingKey.h"
#include "view/AppStoreMgr.h"
#include "view/Settings/ConfigViewController.h"
#include "view/ImageBrowserView/FileBrowserViewController.h"
#include "view/Settings/QRCodeImage.h"
#include "view/Settings/SetPermitCodeViewController.h"
#include "view/ShareMessageHelper.h"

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

// Each text's expected Check pins the length unit, which is characters and not bytes or UTF-16
// units. The four Chinese characters are 12 UTF-8 bytes and still pass, so bytes are not counted.
// The three emoji are 6 UTF-16 units, which would pass a 4 to 16 unit check, yet they fail.
// Sixteen emoji are 32 units and still pass. The bounds are 4 and 16 inclusive: 3 and 17 fail, 4
// and 16 pass.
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
    // The table has no names, so the failing text itself is streamed to tell the rows apart.
    for (const auto& c : cases) EXPECT_EQ(SetPermitCodeViewController::checkPermitCode(c.text), c.expected) << c.text.toStdString();
}

// permitCodeToSend turns a screen State into what goes to the service: std::nullopt means remove
// the password, and a value means set that password. Each State is brace-initialised in member
// order, and the case name says which situation the combination stands for.
TEST(PermitCodeRule, PasswordSentInEachCase) {
    using State = SetPermitCodeViewController::State;
    // kMask is the placeholder the field holds when it shows a password that was not typed in this
    // visit.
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
    // The second check holds in every row: no combination may hand the placeholder itself to the
    // service.
    for (const auto& c : cases) {
        const auto sent = SetPermitCodeViewController::permitCodeToSend(c.state);
        EXPECT_EQ(sent, c.expected) << c.name;
        EXPECT_NE(sent, std::optional<QString>(mask)) << c.name << ": the mask itself is never sent";
    }
}

// This pins that the store lookup object is absent, so any code reaching it must cope with a null
// manager.
TEST(VersionCheck, SwitchedOffInTheShippedClient) {
    EXPECT_EQ(AppStoreMgr::defaultAppStoreMgr(), nullptr) << "the shipped client never asks the store";
}

// The isImage flag is checked ahead of the type: "mp3" flagged as an image is a PageView, and
// unflagged it is a MediaPlayer. "gif" is a PageView even without the flag. Matching is
// case-sensitive, so "DOC", "PDF" and "MP3" are NotSupported while their lower-case forms map. An
// empty type is NotSupported.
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
    // The message names the type and marks the image rows, because "mp3" appears twice with
    // different kinds.
    for (const auto& c : cases)
        EXPECT_EQ(FileBrowserViewController::fileViewTypeByFileType(QString::fromLatin1(c.type), c.isImage), c.kind)
            << c.type << (c.isImage ? " (image)" : "");
}

// Each test gets a fresh shared store, its own temporary profile root, and configuration reloaded
// from that root. The store is reset before the root moves, so nothing opened under an earlier
// profile carries over.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("parcelo-settings")));
        AppConfig::reload();
    }
    // This undoes SetUp and clears the web address override that the tests here set, so it does
    // not leak into later tests in the same process.
    void TearDown() override {
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(QString());
        AppConfig::setOverride(AppConfig::Key::WebAddress, QString());
    }
};

// The invitation and the send page are built from the WebAddress override and the user's tokey.
// The password line appears only after a permit code is set.
TEST_F(ProfileTest, InvitationCarriesThePasswordOnlyWhenSet) {
    AppConfig::setOverride(AppConfig::Key::WebAddress, QStringLiteral("http://send.example.org/"));
    User* user = User::defaultUser();
    // The toid is set but never appears in the expected text, so the invitation is shown to name
    // the tokey.
    user->setToid(QStringLiteral("86120355"));
    user->setTokey(QStringLiteral("lina2026"));
    EXPECT_EQ(ConfigViewController::invitationText(),
              QStringLiteral("在电脑浏览器输入下面网址即可将资料发送到我的手机。\nhttp://send.example.org/\n我的Parcelo号:lina2026"));
    // Setting a permit code adds a newline and a password line after the number line, and changes
    // nothing before it.
    user->setPermitcode(QStringLiteral("pw12"));
    EXPECT_TRUE(ConfigViewController::invitationText().endsWith(QStringLiteral("我的Parcelo号:lina2026\n发送密码:pw12")));
    const QUrl page(ConfigViewController::sendPageAddress());
    EXPECT_EQ(page.host(), QStringLiteral("send.example.org"));
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("to")), QStringLiteral("lina2026"));
    // A number with characters that mean something in a query stays one value.
    user->setTokey(QStringLiteral("a&b=c"));
    // FullyDecoded is asked for so that "a&b=c" comes back as written. If the address left '&' and
    // '=' unencoded, the query would read as to=a plus a separate b=c, and this would fail.
    EXPECT_EQ(QUrlQuery(QUrl(ConfigViewController::sendPageAddress())).queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded),
              QStringLiteral("a&b=c"));
}

// With a sealing key the invitation names the send page itself, its fragment carrying the key's
// fingerprint for the page to check the service's key against; the browser never sends a fragment.
TEST_F(ProfileTest, InvitationCarriesTheSealingFingerprintOnceThereIsAKey) {
    AppConfig::setOverride(AppConfig::Key::WebAddress, QStringLiteral("http://send.example.org/"));
    User* user = User::defaultUser();
    user->setToid(QStringLiteral("86120355"));
    user->setTokey(QStringLiteral("lina2026"));
    // No key may exist yet, so the first address read below shows the no-key form, without a '#'
    // fragment.
    ASSERT_EQ(SealingKey::existing(), nullptr);
    EXPECT_FALSE(ConfigViewController::sendPageAddress().contains(QLatin1Char('#')));
    // After pair() returns a key, sendPageAddress adds the fragment. The same address is then read
    // again to compare against this key.
    const SealKeyPair* key = SealingKey::pair();
    ASSERT_NE(key, nullptr);
    const QUrl page(ConfigViewController::sendPageAddress());
    const QString digits = SealKeyPair::fingerprintDigits(key->publicKey());
    // The fingerprint is checked as exactly 30 decimal digits before it is compared, so an empty
    // or spaced value cannot pass the equality below.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{30}$")).match(digits).hasMatch()) << digits.toStdString();
    EXPECT_EQ(page.fragment(), QStringLiteral("k=") + digits);
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("to")), QStringLiteral("lina2026"));
    // With a key, the invitation's address line is the full encoded send page, with its query and
    // fragment, instead of the bare web address.
    EXPECT_EQ(ConfigViewController::invitationText(),
              QStringLiteral("在电脑浏览器输入下面网址即可将资料发送到我的手机。\n") + page.toString(QUrl::FullyEncoded) +
                  QStringLiteral("\n我的Parcelo号:lina2026"));
    // fingerprint() is the same digits with spaces inserted; removing them must give back
    // fingerprintDigits.
    EXPECT_EQ(key->fingerprint().remove(QLatin1Char(' ')), digits);
}

// modules returns rows of booleans, where true is a dark module. 21 is the smallest side a QR
// symbol has, so fewer rows means no valid symbol.
TEST(QRCode, FinderPatternsAndQuietZone) {
    const auto rows = QRCodeImage::modules(QStringLiteral("http://127.0.0.1:8080/?to=lina2026"));
    ASSERT_GE(rows.size(), 21);
    const int n = int(rows.size());
    // The three 7 × 7 finder patterns: dark ring, light ring, dark 3 × 3 centre.
    auto finderAt = [&](int x0, int y0) {
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) {
                // The outer ring and the 3 × 3 centre must be dark, and the ring of modules
                // between them must be light.
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                if (rows[y0 + y][x0 + x] != (ring || centre)) return false;
            }
        return true;
    };
    EXPECT_TRUE(finderAt(0, 0));
    EXPECT_TRUE(finderAt(n - 7, 0));
    EXPECT_TRUE(finderAt(0, n - 7));
    // The bottom-right corner holds no finder pattern, so a grid that repeats the pattern at all
    // four corners fails here.
    EXPECT_FALSE(finderAt(n - 7, n - 7));
    // The 200-pixel image is checked for a white quiet zone at (1,1), inside the margin.
    const QImage image = QRCodeImage::encode(QStringLiteral("x"), 200);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white)) << "quiet zone";
    // The module scale is the width divided by the modules plus a quiet zone on both sides. The
    // top-left finder's dark corner then starts kQuietModules × scale pixels in on both axes. This
    // only lines up if encode uses the same whole-number scale.
    const int scale = image.width() / (int(QRCodeImage::modules("x").size()) + 2 * QRCodeImage::kQuietModules);
    EXPECT_EQ(image.pixelColor(QRCodeImage::kQuietModules * scale, QRCodeImage::kQuietModules * scale), QColor(Qt::black));
}

// Only items 2, 4, 5 and 6 of the seven are checked. They are the subject, the body, the attach
// flag and the attachment's path, which is passed through unchanged.
TEST(Mail, AttachmentArguments) {
    const QStringList args = ShareMessageHelper::attachmentMailArguments(QStringLiteral("报告.pdf"), QStringLiteral("http://s.example/x"),
                                                                          QStringLiteral("/tmp/m/报告.pdf"));
    ASSERT_EQ(args.size(), 7);
    EXPECT_EQ(args[2], QStringLiteral("OrvixParcelo分享文件：“报告.pdf”"));
    EXPECT_EQ(args[4], QStringLiteral("HI，\n我通过OrvixParcelo给你分享了文件：“报告.pdf”\n文件查看地址： http://s.example/x \n"));
    EXPECT_EQ(args[5], QStringLiteral("--attach"));
    EXPECT_EQ(args[6], QStringLiteral("/tmp/m/报告.pdf"));
}

// silentMp3(n) yields n frames of 417 bytes laid back to back. Reading the header bytes at offset
// 417 checks that the second frame starts exactly where the first ends.
TEST(SampleMedia, SilentMp3FramesAndGb18030) {
    const QByteArray mp3 = SampleMedia::silentMp3(3);
    ASSERT_EQ(mp3.size(), 3 * 417);
    EXPECT_EQ(uchar(mp3[417]), 0xFF);
    EXPECT_EQ(uchar(mp3[418]), 0xFB);
    // GB 18030 is two bytes per common Chinese character: "中文" is D6 D0 CE C4.
    EXPECT_EQ(SampleMedia::gb18030(QStringLiteral("中文")), QByteArray::fromHex("d6d0cec4"));
}

}  // namespace

/*
 * Tests how DeviceIdentity finds a hardware address and derives the device identifier from it by
 * MD5. The address sources are an environment override that beats the profile's hardware_address,
 * and a scan of interface folders shaped like /sys/class/net. Tests also check the address format
 * and its upper-casing. HardwareAddressOverride saves and restores the override variable around
 * each use, so every test leaves the environment as it found it. Rejected inputs must print a
 * message naming where the bad value came from, which the tests capture from stdout.
 */
#include "platform/DeviceIdentity.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {
// Sets or clears the hardware-address override for one test and restores it afterwards.
class HardwareAddressOverride {
public:
    // had_ tells an unset variable from one set to empty, so the destructor restores the exact
    // earlier state.
    explicit HardwareAddressOverride(const QByteArray* value) : saved_(qgetenv("ORVIX_PARCELO_HWADDR")), had_(qEnvironmentVariableIsSet("ORVIX_PARCELO_HWADDR")) {
        // A null value means the test runs with the variable unset.
        if (value) qputenv("ORVIX_PARCELO_HWADDR", *value);
        else qunsetenv("ORVIX_PARCELO_HWADDR");
    }
    ~HardwareAddressOverride() {
        if (had_) qputenv("ORVIX_PARCELO_HWADDR", saved_);
        else qunsetenv("ORVIX_PARCELO_HWADDR");
    }

private:
    QByteArray saved_;
    bool had_;
};

// ASSERT_TRUE in a void helper returns only from the helper.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// One sub-directory per interface, shaped like /sys/class/net.
void addInterface(const QString& root, const QString& name, const QByteArray& address, const QByteArray& flags) {
    // mkpath creates the interface folder under root, and the two files go inside it.
    ASSERT_TRUE(QDir(root).mkpath(name));
    writeFile(root + "/" + name + "/address", address);
    writeFile(root + "/" + name + "/flags", flags);
}

// The derivation applied to the placeholder address 00:00:00:00:00:00 hashes the 22 characters
// "00:" + "00:00:00:00:00:00" + "0:"; computed with: printf '00:00:00:00:00:00:000:' | md5sum
const QString kPlaceholderIdentifier = QStringLiteral("02025af8f7eda477d7add16cc76e4b6a");
}  // namespace

TEST(DeviceIdentityTest, IdentifierOfTheExampleAddress) {
    // Input text 0A:0A:1B:2C:3D:4E:5FB:; printf '0A:0A:1B:2C:3D:4E:5FB:' | md5sum agrees.
    EXPECT_EQ(DeviceIdentity::uniqueGlobalDeviceIdentifier(QStringLiteral("0A:1B:2C:3D:4E:5F")),
              QStringLiteral("19edcc6a33053413f1423acc370e63b0"));
}

// Lower-case hex is accepted and upper-cased, giving the same identifier as the upper-case example
// above.
TEST(DeviceIdentityTest, OverrideIsAcceptedInAnyCaseAndUpperCased) {
    const QByteArray value("0a:1B:2c:3D:4e:5f");
    HardwareAddressOverride guard(&value);
    EXPECT_EQ(DeviceIdentity::macaddress(), QStringLiteral("0A:1B:2C:3D:4E:5F"));
    const QString first = DeviceIdentity::uniqueGlobalDeviceIdentifier();
    EXPECT_EQ(first, QStringLiteral("19edcc6a33053413f1423acc370e63b0"));
    // Same address, same identifier, every time it is asked.
    EXPECT_EQ(DeviceIdentity::uniqueGlobalDeviceIdentifier(), first);
}

// Each value breaks one rule: five groups, dashes, a non-hex digit, seven groups. Each must give
// no address, the placeholder identifier and a message naming the variable.
TEST(DeviceIdentityTest, MalformedOverrideGivesNothingAndThePlaceholderIdentifier) {
    for (const QByteArray& value : {QByteArray("0A:1B:2C:3D:4E"), QByteArray("0A-1B-2C-3D-4E-5F"), QByteArray("0A:1B:2C:3D:4E:5G"),
                                   QByteArray("0A:1B:2C:3D:4E:5F:60")}) {
        SCOPED_TRACE(value.toStdString());
        HardwareAddressOverride guard(&value);
        testing::internal::CaptureStdout();
        const auto address = DeviceIdentity::macaddress();
        const QString identifier = DeviceIdentity::uniqueGlobalDeviceIdentifier();
        const std::string printed = testing::internal::GetCapturedStdout();
        // The streamed address-> is evaluated only on failure, which is exactly when the optional
        // holds a value.
        EXPECT_FALSE(address.has_value()) << address->toStdString();
        EXPECT_EQ(identifier, kPlaceholderIdentifier);
        EXPECT_NE(printed.find("ORVIX_PARCELO_HWADDR"), std::string::npos) << printed;
    }
}

// Names are tried in sorted order: aaa, bond0, eth0, eth1, ib0, lo, wlan0. aaa has the loopback
// bit 0x8 in its flags, bond0 is empty and eth0 is all zero, so eth1 wins, upper-cased, before
// ib0, lo or wlan0 are reached.
TEST(DeviceIdentityTest, InterfaceScanSkipsLoopbackZeroAndOddAddressesAndGoesByName) {
    const QString root = TestSupport::makeTempDir();
    addInterface(root, "lo", "00:00:00:00:00:00\n", "0x9\n");
    addInterface(root, "aaa", "de:ad:be:ef:00:01\n", "0x9\n");     // loopback by its flags
    addInterface(root, "bond0", "\n", "0x1003\n");                   // no link address
    addInterface(root, "eth0", "00:00:00:00:00:00\n", "0x1003\n");  // all zero
    addInterface(root, "ib0", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:2b:3c\n", "0x1003\n");
    addInterface(root, "wlan0", "de:ad:be:ef:00:02\n", "0x1003\n");
    addInterface(root, "eth1", "02:42:ac:11:00:02\n", "0x1003\n");
    EXPECT_EQ(DeviceIdentity::macaddressFromInterfaces(root), QStringLiteral("02:42:AC:11:00:02"));
}

// With only a loopback interface the scan gives nothing and prints this exact line. A missing root
// also gives nothing, and its output is captured just to keep it off the console.
TEST(DeviceIdentityTest, NoUsableInterfaceGivesNothingAndSaysSo) {
    const QString root = TestSupport::makeTempDir();
    addInterface(root, "lo", "00:00:00:00:00:00\n", "0x9\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DeviceIdentity::macaddressFromInterfaces(root).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: if_nametoindex error\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DeviceIdentity::macaddressFromInterfaces(root + "/missing").has_value());
    testing::internal::GetCapturedStdout();
}

// Whatever this machine has, the identifier must be 32 lower-case characters, stable across calls
// and equal to the derivation from macaddress(), or from the all-zero address when there is none.
TEST(DeviceIdentityTest, WithoutOverrideTheIdentifierIsStableAndWellFormed) {
    HardwareAddressOverride guard(nullptr);
    testing::internal::CaptureStdout();
    const QString first = DeviceIdentity::uniqueGlobalDeviceIdentifier();
    const QString second = DeviceIdentity::uniqueGlobalDeviceIdentifier();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), 32);
    EXPECT_EQ(first, first.toLower());
    const auto address = DeviceIdentity::macaddress();
    EXPECT_EQ(first, DeviceIdentity::uniqueGlobalDeviceIdentifier(address.value_or("00:00:00:00:00:00")));
}

// Null and empty input give no hash at all rather than the hash of empty text.
TEST(DeviceIdentityTest, StringFromMD5) {
    EXPECT_EQ(DeviceIdentity::stringFromMD5(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(DeviceIdentity::stringFromMD5(QString()).has_value());
    EXPECT_FALSE(DeviceIdentity::stringFromMD5(QStringLiteral("")).has_value());
    // UTF-8 bytes are hashed: printf '发件人' | md5sum
    EXPECT_EQ(DeviceIdentity::stringFromMD5(QStringLiteral("发件人")), QStringLiteral("88c95248b7367a5ccf9facf383921422"));
}

// The profile's hardware_address is used when there is no override, and the override beats it. A
// malformed profile value gives nothing and a message naming the key. With no fixture, the test
// resets the profile root itself at the end.
TEST(DeviceIdentityTest, ProfileAddressStandsInForTheMachineAndTheEnvironmentWins) {
    const QString root = TestSupport::makeTempDir(QStringLiteral("parcelo-identity-profile"));
    AppPaths::setProfileRoot(root);
    writeFile(root + "/config.ini", "[client]\nhardware_address=0a:1b:2c:3d:4e:5f\n");
    AppConfig::reload();
    {
        HardwareAddressOverride none(nullptr);
        EXPECT_EQ(DeviceIdentity::macaddress(), QStringLiteral("0A:1B:2C:3D:4E:5F"));
        EXPECT_EQ(DeviceIdentity::uniqueGlobalDeviceIdentifier(), QStringLiteral("19edcc6a33053413f1423acc370e63b0"));
    }
    {
        const QByteArray forced("02:00:00:00:00:07");
        HardwareAddressOverride guard(&forced);
        EXPECT_EQ(DeviceIdentity::macaddress(), QStringLiteral("02:00:00:00:00:07"));
    }
    writeFile(root + "/config.ini", "[client]\nhardware_address=0a:1b\n");
    AppConfig::reload();
    {
        HardwareAddressOverride none(nullptr);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(DeviceIdentity::macaddress().has_value());
        EXPECT_NE(testing::internal::GetCapturedStdout().find("hardware_address"), std::string::npos);
    }
    AppPaths::setProfileRoot(QString());
    AppConfig::reload();
}

// Two calls must differ, and each address must parse back unchanged.
TEST(DeviceIdentityTest, GeneratedAddressesAreLocalUnicastAndDiffer) {
    const QString a = DeviceIdentity::generateLocalHardwareAddress();
    const QString b = DeviceIdentity::generateLocalHardwareAddress();
    EXPECT_NE(a, b);
    for (const QString& address : {a, b}) {
        ASSERT_EQ(DeviceIdentity::parseHardwareAddress(address), address);
        const uint first = address.left(2).toUInt(nullptr, 16);
        // The two low bits of the first byte must be 10: locally administered set, multicast
        // clear.
        EXPECT_EQ(first & 0x3u, 0x2u) << address.toStdString();
    }
}

#pragma once

#include <QString>

#include <optional>

// The device's identity towards the service: a digest of a network hardware address, stable
// across reinstallation.
class DeviceIdentity {
public:
    // The hardware address as "XX:XX:XX:XX:XX:XX" (upper-case hexadecimal), or nothing.
    // $ORVIX_PARCELO_HWADDR wins when set and non-empty (any case accepted; text of any other
    // shape is refused), then the profile's own address (hardware_address in config.ini, which
    // makes a second profile on one machine a device of its own); otherwise the first interface
    // by name that is not a loopback and has a non-zero 6-byte address. Reasons for nothing are
    // printed on standard output.
    static std::optional<QString> macaddress();
    // "aa:bb:cc:dd:ee:ff" in any case, surrounding blanks allowed → the upper-case text; anything
    // else → nothing.
    static std::optional<QString> parseHardwareAddress(const QString& text);
    // A random unicast address with the locally-administered bit set, so it can never be the
    // address of a real interface.
    static QString generateLocalHardwareAddress();
    // The same interface scan over a given "/sys/class/net"-style directory (one sub-directory
    // per interface with "address" and "flags" files); the environment is not consulted.
    static std::optional<QString> macaddressFromInterfaces(const QString& netClassDir);

    // 32 lower-case hexadecimal digits derived from macaddress(). Without a readable address the
    // derivation runs on the placeholder kPlaceholderHardwareAddress, so every such device gets
    // the same identifier.
    static QString uniqueGlobalDeviceIdentifier();
    // The derivation itself, for a given address text: MD5 of m[0..2], m, m[4..5].
    static QString uniqueGlobalDeviceIdentifier(const QString& hardwareAddress);

    // MD5 of the UTF-8 bytes of `text` as 32 lower-case hexadecimal digits; nothing for "".
    static std::optional<QString> stringFromMD5(const QString& text);

    static constexpr const char kPlaceholderHardwareAddress[] = "00:00:00:00:00:00";
};

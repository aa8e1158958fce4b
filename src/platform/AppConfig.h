#pragma once

#include <QString>

// The client's configuration values. Each value is looked up in three places, the later winning:
//   1. <profile>/config.ini, keys of the [client] group (service_host, upload_host, feedback_host,
//      web_address, store_id, hardware_address, ca_file);
//   2. the environment (ORVIX_PARCELO_SERVICE_HOST, ORVIX_PARCELO_UPLOAD_HOST,
//      ORVIX_PARCELO_FEEDBACK_HOST, ORVIX_PARCELO_WEB_ADDRESS, ORVIX_PARCELO_STORE_ID,
//      ORVIX_PARCELO_HWADDR, ORVIX_PARCELO_CA_FILE);
//   3. overrides set by the entry point from its command-line flags.
// Empty values count as unset. Without any of them the service host is the reference service on
// 127.0.0.1:8080, and the upload host, the feedback host and the web address follow the service
// host: one service given on the command line is the whole road, so a photo confirmation never
// names a port nobody listens on.
//
// The file and the environment are read once, on the first lookup; reload() reads them again
// (after the profile folder changed). Main thread only.
class AppConfig {
public:
    enum class Key { ServiceHost, UploadHost, FeedbackHost, WebAddress, StoreIdentifier, HardwareAddress, CaFile };

    static QString value(Key key);

    // "host[:port]" of the service API, the upload endpoint and the feedback endpoint, or
    // "https://host[:port]" for one that speaks TLS. Build addresses with url(), never by hand.
    static QString serviceHost() { return value(Key::ServiceHost); }
    static QString uploadHost() { return value(Key::UploadHost); }
    static QString feedbackHost() { return value(Key::FeedbackHost); }
    // The address people type into a browser to send something to the phone.
    static QString webAddress() { return value(Key::WebAddress); }
    // The application store identifier used by the version check.
    static QString storeIdentifier() { return value(Key::StoreIdentifier); }

    // The hardware address this profile stands for (see DeviceIdentity), empty when none is set.
    static QString hardwareAddress() { return value(Key::HardwareAddress); }

    // A PEM file of certificate authorities trusted besides the system's, empty when none.
    static QString caFile() { return value(Key::CaFile); }

    // The one place a host value becomes an address: "http://host[:port]" for a value without a
    // scheme (the protocol's own), "https://host[:port]" for "https://host[:port]"; `path` (from
    // its leading slash) follows.
    static QString urlOf(const QString& hostValue, const QString& path = QString());
    // urlOf() of the configured service, upload or feedback host.
    static QString url(Key host, const QString& path = QString());
    // Whether a host value asks for TLS.
    static bool usesTls(const QString& hostValue);

    // "<service URL>/intf.php": the one endpoint of every service call.
    static QString serviceEndpoint();

    // Whether `text` is a host value as the hosts are written: an optional "http://" or
    // "https://", then a name or IPv4 address (or an IPv6 address in brackets), and a port from 1
    // to 65535 when one is given.
    static bool isHostAndPort(const QString& text);
    // Writes `value` under `key` into the profile's config.ini (an empty value removes it) and
    // reads the configuration again. False when the file cannot be written.
    static bool store(Key key, const QString& value);

    // A value given on the command line; an empty text removes the override.
    static void setOverride(Key key, const QString& value);
    // Forgets what was read from the file and the environment and every override.
    static void reload();

    static QString iniKey(Key key);
    static QString environmentName(Key key);
    // The value when neither file, environment nor flag gives one; the hosts that follow the
    // service host answer with its current value.
    static QString defaultValue(Key key);
    // The configuration file of the current profile.
    static QString configFilePath();
};

#pragma once

#include <QString>

// What the client knows about itself: the texts a phone application would read from its bundle
// information. Both entry points call applyToApplication() right after creating the application
// object, so that Qt's own application properties (and the HTTP client's User-Agent, built from
// them) carry the same values.
class AppInfo {
public:
    // The short version string, "1.0.0": sent as the common parameter `version` of every service
    // call and compared by the first-run guide.
    static QString shortVersion();
    // The build number.
    static QString bundleVersion();
    // The name shown to the owner.
    static QString displayName();

    // The most memory one decoded picture may take, in MiB (a picture of about 250 megapixels).
    static constexpr int kPictureAllocationLimitMiB = 1024;

    // Sets the application name, version and the "CFBundleVersion" property of the running
    // application object, and lets pictures as large as cameras make be decoded. Does nothing when
    // there is no application object yet.
    static void applyToApplication();
};

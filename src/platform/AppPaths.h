#pragma once

#include <QString>

// The profile folder of the client and the two roots inside it that the file layout builds on:
// <profile>/Documents (the store file, attachments, thumbnails) and <profile>/tmp (the
// application's own temporary directory, partial downloads).
//
// <profile> is $ORVIX_PARCELO_HOME when set and non-empty, else "OrvixParcelo" under the XDG data
// location. Every folder made here is readable by the owner only (0700).
class AppPaths {
public:
    // The profile root. A root set with setProfileRoot() wins over the environment.
    static QString profileRoot();
    // <profile>/Documents, created (owner-only) when missing; empty when it cannot be formed.
    static QString documentsDirectory();
    // <profile>/tmp, created (owner-only) when missing; empty when it cannot be formed.
    static QString temporaryDirectory();

    // Points the profile at `root` for the rest of the process (tests use a temporary folder);
    // an empty text goes back to the environment and the XDG location.
    static void setProfileRoot(const QString& root);

    // One path component made from `name`: separators and NUL become "_", "." and ".." become
    // "_", and the UTF-8 length is bounded (kMaxFileNameBytes) so that the file system accepts it.
    static QString safeFileName(const QString& name);
    static constexpr int kMaxFileNameBytes = 255;

    // Creates `path` with its missing parents; folders it creates are owner-only. Answers whether
    // the folder exists afterwards.
    static bool makePrivateDirectory(const QString& path);
};

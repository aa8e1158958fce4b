#pragma once

#include <optional>
#include <string>
#include <string_view>

// Uploaded files on disk, named by the SHA-256 of their content (so the same picture sent twice
// is kept once), with a JPEG thumbnail beside every file that decodes as a picture. Files are
// written to a temporary name, flushed and renamed, so a crash never leaves half a file under a
// hash name.
class FileStore {
public:
    bool open(const std::string& dir);

    // Stores the bytes; answers their hash (64 lower-case hex digits) or nothing on a disk error.
    std::optional<std::string> save(std::string_view bytes);
    // Takes over a finished file that lies on the same file system (a resumable upload's data)
    // under its already computed hash; the file is moved, never copied. False on a disk error.
    bool adopt(const std::string& path, const std::string& hash);
    // Makes the thumbnail of a stored file; false when the file is not a picture we can decode.
    bool makeThumbnail(const std::string& hash);

    std::string pathFor(const std::string& hash) const;
    std::string thumbPathFor(const std::string& hash) const;
    bool has(const std::string& hash) const;

    // A hash as save() makes them: anything else never reaches the file system.
    static bool isValidHash(std::string_view hash);
    static std::string sha256Hex(std::string_view bytes);

    static constexpr int kThumbWidth = 300;
    static constexpr int kThumbHeight = 300;

private:
    std::string dir_;
};

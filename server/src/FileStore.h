#pragma once

#include <cstdint>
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
    // Takes a file already written beside the store (an upload spooled as it arrived) under its
    // hash: flushed and renamed into place, or dropped when the store holds it already.
    bool adopt(const std::string& tempPath, const std::string& hash);
    // Makes the thumbnail of a stored file; false when the file is not a picture we can decode
    // or has more than `maxPixels` pixels, which is read from the header and never decoded.
    bool makeThumbnail(const std::string& hash, int64_t maxPixels);
    // Removes a file and its thumbnail.
    void remove(const std::string& hash);

    // Where uploads are written while they arrive: on the same file system, so adopt() renames.
    std::string spoolDir() const;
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

#pragma once

#include "lib/core/Error.h"
#include "platform/AppPaths.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

// The one place that knows where the client keeps files. Records store bare file names; the
// operations here join them to their directory when a path is needed, so the profile folder may
// move between launches. No state: class operations only.
//
// Every name that reaches a join is treated as one path component: separators, NUL and ".." can
// never lead outside the directory (a sender chooses attachment titles, and so extensions).
class PathMgr {
public:
    // <profile>/Documents, or an empty (null) text when it cannot be formed.
    static QString applicationDocumentsDirectory();
    // The application's own temporary directory, <profile>/tmp.
    static QString applicationTemporaryDirectory();
    // Documents + "/CoreDataMessages.sqlite".
    static QString storeFilePath();

    // "<Documents>/enclosure" and "<Documents>/thumb"; each call (re)creates the folder,
    // ignoring failure. Empty when there is no Documents directory; so are the joins below, and
    // nothing is then looked up, made or removed anywhere else.
    static QString getEnclosureCachePath();
    static QString getThumbCachePath();

    // Temporary directory joined with "Temp-" + name.
    static QString getTempFilePath(const QString& name);
    static QString getEnclosureAbusolutePath(const QString& name);
    static QString getThumbAbusolutePath(const QString& name);

    static bool enclosureExist(const QString& name);
    static bool thumbExist(const QString& name);

    // Removes the file; answers the removal error, or nothing on success. A null or empty name
    // does nothing and answers nothing.
    static OptionalError removeEnclosure(const QString& name);
    static OptionalError removeThumb(const QString& name);

    // Empties the application's own temporary directory, ignoring every error.
    static void clearTmp();

    // Folders in the temporary directory for copies handed to other programs: the file under its
    // own title for the mail program ("mail-" + msgID) and the office converter's PDF
    // ("preview-" + msgID). Empty when there is no temporary directory.
    static QString mailCopyFolder(int64_t msgID);
    static QString previewFolder(int64_t msgID);
    // Removes both folders of a message (its copies are of no use once it goes), ignoring errors.
    static void removeCopies(int64_t msgID);
    // Removes every such folder, whichever message it served: at start, what an earlier run left.
    // Partial downloads stay, so that they can resume.
    static void removeLeftoverCopies();

    // --- File names of the layout (bare names, not paths). ---

    // Extension of a title as it may appear in a file name: the text after the last "." with
    // path separators, NUL and other control characters removed, at most kMaxExtensionLength
    // characters. Empty when the title has no ".".
    static QString safeExtension(const QString& title);
    // One path component made from `name`: separators and NUL become "_", "." and ".." become
    // "_", and the UTF-8 length is bounded so that the file system accepts it.
    static QString safeFileName(const QString& name);

    // msgID + ms + "." + extension(title): attachment download target.
    static QString enclosureFileName(int64_t msgID, int64_t milliseconds, const QString& title);
    // "thumb" + msgID + ms + "." + extension(title): thumbnail download target.
    static QString thumbFileName(int64_t msgID, int64_t milliseconds, const QString& title);
    // Names handed to getTempFilePath for partial data: msgID, and "thumb" + msgID.
    static QString enclosureTempName(int64_t msgID);
    static QString thumbTempName(int64_t msgID);
    // "BigThumb-" + localPath: the screen-sized rendition of an image attachment.
    static QString bigThumbFileName(const QString& localPath);
    // "yyyy-MM-dd HH:mm:ss" + ".jpg" in local time: a phone-made photo.
    static QString photoFileName(const QDateTime& localTime);
    // "thumb" + fileName: the thumbnail made for an upload.
    static QString uploadThumbFileName(const QString& fileName);

    static constexpr int kMaxExtensionLength = 16;
    static constexpr int kMaxFileNameBytes = AppPaths::kMaxFileNameBytes;
};

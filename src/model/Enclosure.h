#pragma once

#include "lib/core/Error.h"
#include "model/ManagedObject.h"

#include <QString>

#include <cstdint>

class JsonValue;
class VxMessage;

// The attachment of one message. Besides its stored attributes it carries state that the
// screens observe through the signals below: the stored "localPath" and "bigThumbLocalPath",
// and the non-stored "lastGetEnclosureError", "willRelease" and "downloadThumbFailed" (the
// non-stored ones are announced before and after they change).
//
// Path attributes hold bare file names; PathMgr joins them to their directory.
class Enclosure : public ManagedObject {
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath NOTIFY localPathChanged)
    Q_PROPERTY(QString bigThumbLocalPath READ bigThumbLocalPath NOTIFY bigThumbLocalPathChanged)
    Q_PROPERTY(bool willRelease READ willRelease NOTIFY willReleaseChanged)
    Q_PROPERTY(bool downloadThumbFailed READ downloadThumbFailed NOTIFY downloadThumbFailedChanged)
public:
    // Inserts an attachment from one record of the new-message reply. Does not save.
    static Enclosure* insertEnclosureByJsonDic(const JsonValue& dic);

    // Sets willRelease (announced) once; observers detach when they see it.
    void notifyWillRelease();
    // Removes every local file of the attachment (file, thumbnail, rendition, partial data),
    // ignoring errors.
    void removeLocalCache();
    // Saves the store now, ignoring the result.
    void saveUpdate();

    // Stored attributes. A null QString is an absent value.
    const QString& url() const { return url_; }
    void setUrl(const QString& value);
    const QString& thumburl() const { return thumburl_; }
    void setThumburl(const QString& value);
    const QString& thumbLocalPath() const { return thumbLocalPath_; }
    void setThumbLocalPath(const QString& value);
    const QString& bigThumbLocalPath() const { return bigThumbLocalPath_; }
    void setBigThumbLocalPath(const QString& value);
    const QString& title() const { return title_; }
    void setTitle(const QString& value);
    const QString& type() const { return type_; }
    void setType(const QString& value);
    const QString& shorturl() const { return shorturl_; }
    void setShorturl(const QString& value);
    const QString& localPath() const { return localPath_; }
    void setLocalPath(const QString& value);
    int64_t fileSize() const { return fileSize_; }
    void setFileSize(int64_t value);
    const QString& filehash() const { return filehash_; }
    void setFilehash(const QString& value);

    // Owning message (inverse of VxMessage::enclosure).
    VxMessage* message() const { return message_; }

    // Non-stored state, cleared whenever the object is made.
    bool downloadThumbFailed() const { return downloadThumbFailed_; }
    // `announce` false changes the value without telling observers (a new start clears it).
    void setDownloadThumbFailed(bool value, bool announce = true);
    const OptionalError& lastGetEnclosureError() const { return lastGetEnclosureError_; }
    void setLastGetEnclosureError(const OptionalError& value, bool announce = true);
    bool willRelease() const { return willRelease_; }

signals:
    void localPathChanged();
    void bigThumbLocalPathChanged();
    void lastGetEnclosureErrorWillChange();
    void lastGetEnclosureErrorChanged();
    void willReleaseWillChange();
    void willReleaseChanged();
    void downloadThumbFailedWillChange();
    void downloadThumbFailedChanged();

public:
    // An attachment freed without being deleted (the store went away) announces willRelease and
    // stops its jobs, but keeps its files for the next load.
    ~Enclosure() override;

protected:
    void awakeFromFetch() override;
    void awakeFromInsert() override;
    // willRelease, stopAllJobs, then removeLocalCache.
    void prepareForDeletion() override;
    // Stops every transfer and image job that works on this attachment. Nothing runs on an
    // attachment yet; the transfer and upload code stops its jobs here.
    void stopAllJobs();

private:
    friend class CoredataMgr;
    friend class VxMessage;
    Enclosure(int64_t objectID) : ManagedObject(Entity::Enclosure, objectID) {}
    void bindColumns(SqlStatement& statement, int firstIndex) const override;
    void readColumns(SqlStatement& statement, int firstColumn) override;
    // Sets the owning message and the stored key that refers to it.
    void setMessage(VxMessage* message);
    // Clears path attributes whose files are gone, without marking the row changed.
    void checkLocalFiles();
    void clearTransientState();

    QString url_, thumburl_, thumbLocalPath_, bigThumbLocalPath_, title_, type_, shorturl_, localPath_, filehash_;
    int64_t fileSize_ = 0;
    VxMessage* message_ = nullptr;
    int64_t messageRowID_ = 0;  // the stored key of the owning message

    bool downloadThumbFailed_ = false;
    OptionalError lastGetEnclosureError_;
    bool willRelease_ = false;
};

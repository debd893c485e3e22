#pragma once

#include "platform/run/CommandRunner.h"
#include "platform/fs/Volume.h"
#include "platform/formats/ZipListing.h"

#include <QString>

#include <optional>

// A release archive on its way into the install tree. It is the one download
// that can create links and many files at once, so it is unpacked apart, into
// a staging folder of its own inside the updates folder, and judged whole
// before anything of it is installed: nothing it holds can meet, replace or
// remove another file of the run, and nothing of a refused archive is left to
// be installed later. The staging folder goes with the object, whatever
// happened.
class StagedArchive {
public:
    // `stagingFolder` is made empty first. While unpacking and judging,
    // `stopCheck` is asked now and then; when it turns true the unpacker is
    // ended at once and WorkerStopped is thrown.
    StagedArchive(QString archivePath, QString stagingFolder, CommandRunner::StopCheck stopCheck);
    ~StagedArchive();
    StagedArchive(const StagedArchive &) = delete;
    StagedArchive &operator=(const StagedArchive &) = delete;

    // Reads the listing and refuses the archive when a name holds a control
    // character or a backslash, is absolute, climbs with "..", appears twice
    // or lies below a link of the archive, or when what it declares would not
    // fit on the disk beside its reserve and the room the unpacking needs;
    // then unpacks it, stopping the unpacker before it writes into the
    // reserve, and judges what really arrived: every link leads into the item
    // at every step of its way. False, with the reason in the debug log, when
    // the archive must not be installed.
    bool unpack();

    // What the unpacker may write between two looks at the disk: it is
    // stopped once less than this is left above the reserve.
    static constexpr qint64 kWrittenBetweenLooks = 16 * 1024 * 1024;
    // What the unpacking needs beyond the sizes the archive declares: the
    // unpacker's stop, and the whole blocks that its files take up.
    static constexpr qint64 kRoomBeyondDeclared = 2 * kWrittenBetweenLooks;

    // The archive's item in the staging folder: the archive's own name
    // without ".zip".
    QString item() const { return m_item; }

    // Removes a staging folder and everything in it, links never followed.
    static void removeStaging(const QString &stagingFolder);

    // Why an archive with this listing must not be unpacked where `freeBytes`
    // are left (-1: unknown), or nothing when it may be. `names` is how the
    // volume compares names.
    static std::optional<QString> listingRefusal(const QList<ZipEntry> &entries, qint64 freeBytes,
                                                 const Volume::Names &names);

private:
    std::optional<QString> stagedRefusal() const;
    std::optional<QString> linkRefusal(const QString &link) const;
    bool leadsIntoItem(QStringList levels, const QString &target) const;
    bool isInItem(const QStringList &levels) const;
    void throwIfStopped() const;

    QString m_archivePath;
    QString m_staging;
    QString m_item;
    CommandRunner::StopCheck m_stopCheck;
    Volume::Names m_names;
};

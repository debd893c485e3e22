#pragma once

#include "platform/run/CommandRunner.h"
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
    // fit on the disk beside its reserve; then unpacks it and judges what
    // really arrived. False, with the reason in the debug log, when the
    // archive must not be installed.
    bool unpack();

    // The archive's item in the staging folder: the archive's own name
    // without ".zip".
    QString item() const { return m_item; }

    // Removes a staging folder and everything in it, links never followed.
    static void removeStaging(const QString &stagingFolder);

    // Why an archive with this listing must not be unpacked where `freeBytes`
    // are left, or nothing when it may be. `names` is how the volume compares
    // names.
    static std::optional<QString> listingRefusal(const QList<ZipEntry> &entries, qint64 freeBytes,
                                                 Qt::CaseSensitivity names);

private:
    std::optional<QString> stagedRefusal() const;
    std::optional<QString> linkRefusal(const QString &link) const;
    void throwIfStopped() const;

    QString m_archivePath;
    QString m_staging;
    QString m_item;
    CommandRunner::StopCheck m_stopCheck;
};

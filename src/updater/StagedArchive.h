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

    // What came of an unpacking.
    enum class Outcome {
        // The item is in the staging folder, judged whole.
        Unpacked,
        // The archive's own bytes forbid it: its listing, its names, its
        // links, or an unpacking that fails on the archive itself. It would
        // be refused again, whatever the disk.
        Refused,
        // The disk failed it: too little room, a folder that cannot be made,
        // a read or a write that fails. The same archive may unpack once
        // that is mended.
        DiskFailed,
    };

    // Reads the listing and refuses the archive when a name holds a control
    // character or a backslash, is absolute, climbs with "..", has a level
    // longer than a volume takes, appears twice or lies below a file or a
    // link of the archive; fails it when what it declares would not fit on
    // the disk beside its reserve and the room the unpacking needs. Then
    // unpacks it, stopping the unpacker before it writes into the reserve,
    // and judges what really arrived: every link leads into the item at
    // every step of its way. Anything but Unpacked comes with the reason in
    // the debug log.
    Outcome unpack();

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

    // Why an archive with this listing must not be unpacked anywhere, or
    // nothing when it may be. `names` is how the volume compares names.
    static std::optional<QString> listingRefusal(const QList<ZipEntry> &entries, const Volume::Names &names);
    // Why what the listing declares does not fit where `freeBytes` are left
    // (-1: unknown), or nothing when it does.
    static std::optional<QString> roomShortfall(const QList<ZipEntry> &entries, qint64 freeBytes);
    // The sum of the unpacked sizes the listing declares.
    static quint64 declaredBytes(const QList<ZipEntry> &entries);

private:
    // What the unpacker has written so far into the staging folder.
    quint64 stagedBytes() const;
    std::optional<QString> pathTooLong(const QList<ZipEntry> &entries) const;

    struct Failure {
        Outcome outcome;
        QString reason;
    };
    static Failure refusal(const QString &reason) { return {Outcome::Refused, reason}; }
    static Failure diskFailure(const QString &reason) { return {Outcome::DiskFailed, reason}; }

    std::optional<Failure> unpackAndJudge();
    std::optional<Failure> unpackerFailure() const;
    std::optional<Failure> stagedFailure() const;
    std::optional<Failure> linkFailure(const QString &link) const;
    bool leadsIntoItem(QStringList levels, const QString &target, QString *unreadable) const;
    bool isInItem(const QStringList &levels) const;
    void throwIfStopped() const;

    QString m_archivePath;
    QString m_staging;
    QString m_item;
    CommandRunner::StopCheck m_stopCheck;
    Volume::Names m_names;
};

#pragma once

#include "core/FileList.h"
#include "platform/run/WorkerThread.h"
#include "updater/StagedArchive.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

// Installs the downloads: the files of the updates folder that the current
// release lists, each verified against its listed digest, are put at the same
// relative place in the install tree; archives are unpacked and swapped in
// whole. Everything else in the updates folder (withdrawn or changed
// downloads, leftovers of interrupted runs) is removed, never installed.
// Runs on its own thread; the window polls progress() against total().
class MoveFilesWorker : public WorkerThread {
    Q_OBJECT
public:
    // What the run verified, by place below the updates folder.
    struct Plan {
        // Files that carry their listed digest: these and no others are
        // installed.
        QList<FileList::VerifiedFile> files;
        // Archives refused before at the digest listed now: they stay where
        // they are, neither installed nor removed.
        QStringList kept;
    };

    using WorkerThread::WorkerThread;

    void setFolders(const QString &updatesPath, const QString &installPath);
    void setPlan(Plan plan);

    qint64 progress() const { return m_progress.load(); }
    qint64 total() const { return m_total.load(); }
    // What is being done to which file, and the count line; empty until the
    // first file is handled.
    QString statusText() const;
    QString progresText() const;
    // Appends the path of every file below `folder`, hidden ones included,
    // each folder sorted by name. A link is listed as it is, never followed.
    // A folder that cannot be read is an unexpected error.
    void ListFiles(const QString &folder, QStringList &files) const;
    // The files the run installs, once it has listed them, in the order it
    // installs them.
    const QStringList &validFiles() const { return m_validFiles; }
    // The planned files, by place below the updates folder, that the run
    // neither installed nor found in place (the install tree holding the file
    // with its listed digest), once it has succeeded: empty when the whole
    // plan is on the disk, the one state in which the build may be recorded.
    const QStringList &missingFromPlan() const { return m_missing; }

protected:
    // A stop ends the run after the operation it is in, leaving every
    // installed item whole; an archive being unpacked is given up at once.
    void Event_Run() override;
    QString workName() const override { return QStringLiteral("install"); }

private:
    // Fills validFiles() with the planned files of the updates folder and
    // removes what is neither planned nor kept nor the launcher's own. An
    // updates folder that is a link, or that cannot be listed, is an
    // unexpected error: nothing is installed and nothing recorded.
    void CollectFilesToBeMoved();
    // Puts validFiles() in install order: the archives first, an item before
    // the items inside it, then the plain files, each kind in listing order.
    // A swap replaces its whole item, so nothing installed inside an item
    // may come before it.
    void orderForInstall();
    void installValidFiles();
    // Fills missingFromPlan().
    void findWhatIsMissing();
    // Unpacks the archive into a staging folder of its own, judges it whole
    // and swaps its item into the install tree: Unpacked once the item is in
    // place and the archive is deleted; Refused when its own bytes forbid
    // it; DiskFailed when the disk failed a step (the room, a read, the
    // modes, the swap's moves). A stop before the swap ends the unpacking at
    // once; the swap is never cut.
    StagedArchive::Outcome processZipFile(const QString &archivePath);

    QString relativeToUpdates(const QString &path) const;
    QString destinationOf(const QString &pathInUpdates) const;
    QString stagingFolder() const;
    void installPlainFile(const QString &source, const QString &destination);
    void setTexts(const QString &status, const QString &count);

    QString m_updatesPath;
    QString m_installPath;
    Plan m_plan;
    // Each planned file's listed digest, under its name as the updates
    // folder's volume tells names apart.
    QHash<QString, QString> m_listedDigest;
    QStringList m_validFiles;
    // The keys of the planned files this run installed.
    QSet<QString> m_installed;
    QStringList m_missing;
    std::atomic<qint64> m_progress{0};
    std::atomic<qint64> m_total{0};
    mutable QMutex m_textMutex;
    QString m_statusText;
    QString m_progresText;
};

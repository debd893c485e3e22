#pragma once

#include "core/AppUtils.h"
#include "core/FileList.h"
#include "platform/run/WorkerThread.h"
#include "updater/RefusedArchives.h"

#include <atomic>
#include <optional>

// Compares the files of the remote list with what is already here (a copy in
// the updates folder first, then the installed copy, then the record in
// local.xml) and lists what must be downloaded, with whatever the swap of an
// archive to be installed would replace. Runs on its own thread; the
// window polls the counters and takes the list once the run has succeeded.
class CheckFilesWorker : public WorkerThread {
    Q_OBJECT
public:
    struct Inputs {
        QString remoteListPath;
        QString localListPath;
        QString updatesPath;
        QString installPath;
        // <env><target> of start.xml: the platform folder the lists use.
        QString target;
    };

    using WorkerThread::WorkerThread;

    void setInputs(const Inputs &inputs);

    qint64 totEntries() const { return m_totEntries.load(); }
    qint64 progress() const { return m_progress.load(); }
    qint64 percentage() const { return m_percentage.load(); }
    qint64 totDownloadSize() const { return m_totDownloadSize.load(); }
    qint64 downloadCount() const { return m_downloadCount.load(); }
    // The list, once the run has succeeded; empty before.
    FileList::DownloadList takeDownloadList();
    // Downloads of an earlier run that wait in the updates folder with their
    // listed digest, to be installed; once the run has succeeded.
    QList<FileList::VerifiedFile> takeWaitingDownloads();
    // Listed archives that the install refused at the digest listed now:
    // neither fetched nor installed. Their places below the updates folder,
    // where they stay; once the run has succeeded.
    QStringList takeRefusedArchives();
    qint64 refusedCount() const { return m_refusedCount.load(); }

    // The check itself, on the calling thread.
    void CheckFiles();

protected:
    // A stop ends the run before the next entry.
    void Event_Run() override;
    QString workName() const override { return QStringLiteral("check"); }

private:
    struct Planned;
    class DigestPool;
    enum class Outcome { Fetch, Waiting, InPlace };
    // An entry with its place in the remote list.
    struct Placed {
        int position = 0;
        FileList::DownloadEntry entry;
    };

    Planned plan(const FileList::Document &list, int index, DigestPool &digests);
    void compare(const Planned &entry);
    Outcome outcomeOf(const Planned &entry);
    void listForDownload(const Placed &file);
    // A swap replaces its whole item: every file and archive in place inside
    // the item of an archive to be installed is fetched too, to be installed
    // after the swap. The download list then takes its final order, that of
    // the remote list.
    void fetchWhatSwapsReplace();

    Inputs m_inputs;
    std::optional<AppUtils::LocalFiles> m_localFiles;
    std::optional<RefusedArchives> m_refused;
    QList<Placed> m_toFetch;
    // Files (and archives installed before) whose copy, or record, carries
    // the listed digest.
    QList<Placed> m_inPlace;
    // The items of the archives fetched or waiting to be installed.
    QStringList m_swappedItems;
    FileList::DownloadList m_downloadList;
    std::atomic<qint64> m_totEntries{0};
    std::atomic<qint64> m_progress{0};
    std::atomic<qint64> m_percentage{0};
    std::atomic<qint64> m_totDownloadSize{0};
    std::atomic<qint64> m_downloadCount{0};
    QList<FileList::VerifiedFile> m_waitingDownloads;
    QStringList m_refusedArchives;
    std::atomic<qint64> m_refusedCount{0};
};

#pragma once

#include "platform/WorkerThread.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

// Installs the downloads: every file of the updates folder (except the
// bookkeeping files and names never installed) is moved to the same relative
// place in the install tree; archives are unpacked and swapped in whole.
// Runs on its own thread; the window polls progress() against total().
class MoveFilesWorker : public WorkerThread {
    Q_OBJECT
public:
    using WorkerThread::WorkerThread;

    void setFolders(const QString &updatesPath, const QString &installPath);

    qint64 progress() const { return m_progress.load(); }
    qint64 total() const { return m_total.load(); }
    // What is being done to which file, and the count line; empty until the
    // first file is handled.
    QString statusText() const;
    QString progresText() const;
    // Asked from the main thread: the run ends after the operation it is in,
    // leaving every installed item whole. Returns once the worker has
    // stopped, so that the program may end right after; a stopped run counts
    // as failed and its results are never taken over.
    void stopAfterCurrentOperation();

    // Appends the path of every file below `folder`, hidden ones included,
    // each folder sorted by name. A link is listed as it is, never followed.
    void ListFiles(const QString &folder, QStringList &files) const;
    // Fills validFiles() with the files of the updates folder to install;
    // downloads left unfinished by a killed run are removed on the way.
    void CollectFilesToBeMoved();
    // Unpacks the archive beside itself and swaps its item into the install
    // tree: true once the item is in place and the archive is deleted.
    bool processZipFile(const QString &archivePath);

    const QStringList &validFiles() const { return m_validFiles; }

protected:
    void Event_Run() override;

private:
    QString destinationOf(const QString &pathInUpdates) const;
    void installPlainFile(const QString &source, const QString &destination);
    void setTexts(const QString &status, const QString &count);
    void throwIfStopped() const;

    QString m_updatesPath;
    QString m_installPath;
    QStringList m_validFiles;
    std::atomic<qint64> m_progress{0};
    std::atomic<qint64> m_total{0};
    mutable QMutex m_textMutex;
    QString m_statusText;
    QString m_progresText;
};

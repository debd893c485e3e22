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
    // Appends the path of every file below `folder`, hidden ones included,
    // each folder sorted by name. A link is listed as it is, never followed.
    // A folder that cannot be read is an unexpected error.
    void ListFiles(const QString &folder, QStringList &files) const;
    // Fills validFiles() with the files of the updates folder to install;
    // downloads left unfinished and a staging folder left by a killed run
    // are removed on the way. An updates folder that is a link, or that
    // cannot be listed, is an unexpected error: nothing is installed and
    // nothing recorded.
    void CollectFilesToBeMoved();
    // Unpacks the archive into a staging folder of its own, judges it whole
    // and swaps its item into the install tree: true once the item is in
    // place and the archive is deleted. A stop before the swap ends the
    // unpacking at once; the swap is never cut.
    bool processZipFile(const QString &archivePath);

    const QStringList &validFiles() const { return m_validFiles; }

protected:
    // A stop ends the run after the operation it is in, leaving every
    // installed item whole; an archive being unpacked is given up at once.
    void Event_Run() override;
    QString workName() const override { return QStringLiteral("install"); }

private:
    QString destinationOf(const QString &pathInUpdates) const;
    QString stagingFolder() const;
    void installPlainFile(const QString &source, const QString &destination);
    void setTexts(const QString &status, const QString &count);

    QString m_updatesPath;
    QString m_installPath;
    QStringList m_validFiles;
    std::atomic<qint64> m_progress{0};
    std::atomic<qint64> m_total{0};
    mutable QMutex m_textMutex;
    QString m_statusText;
    QString m_progresText;
};

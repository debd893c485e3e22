#pragma once

#include "platform/WorkerThread.h"

#include <QFileInfo>
#include <QList>
#include <QMutex>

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
    // Asked from the main thread: the run ends after the operation it is in,
    // leaving every installed item whole.
    void stopAfterCurrentOperation() { m_stop.store(true); }
    // What is being done to which file, and the count line, for the window.
    QString statusText() const;
    QString progresText() const;

protected:
    void Event_Run() override;

private:
    QString m_updatesPath;
    QString m_installPath;
    std::atomic<qint64> m_progress{0};
    std::atomic<qint64> m_total{0};
    std::atomic_bool m_stop{false};
    mutable QMutex m_textLock;
    QString m_statusText;
    QString m_progresText;
};

#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the launcher writes reaches the disk before it is recorded as done: a
// power cut after the build mark must not find files whose data never left
// the system's cache. Every sync goes through here, so that tests can see
// their order and the benchmark their cost.
namespace Durability {

// Forces the data of the file at `path` to the disk.
bool syncFile(const QString &path, QString *error = nullptr);
// Forces the entries of `folder` (names made, renamed or removed in it) to
// the disk.
bool syncFolder(const QString &folder, QString *error = nullptr);

// Starts writing `length` bytes of the open file `fd` from `offset` to the
// disk and returns without waiting where the system allows (Linux). A big
// download's data then goes to the disk while the rest of it arrives, and
// the sync that makes it durable later has little left to wait for. It is
// no guarantee of its own; elsewhere it does nothing.
void startWriteback(int fd, qint64 offset, qint64 length);

// Files and whole items written by the run, made durable together. On Linux
// one syncfs() of their volume does it for all of them, whatever their
// number. Elsewhere each file and folder is synced on its own (every file
// and folder of an item, and the folder that names each), and on macOS the
// drive's own cache is flushed once at the end: its fsync stops short of it.
class PendingWrites {
public:
    // `volumePath` is any path on the volume the writes go to.
    explicit PendingWrites(QString volumePath);

    // A file, or a whole item (a folder with everything below it).
    void add(const QString &path);
    bool isEmpty() const { return m_paths.isEmpty(); }
    // Makes what was added durable, with the folder entries that name it;
    // afterwards nothing is pending. False, with the reason, when the system
    // refused: then the writes are pending still.
    bool flush(QString *error = nullptr);

private:
    QString m_volume;
    QStringList m_paths;
};

// Time spent waiting for syncs so far in this process, for the benchmark.
qint64 nanosecondsSpent();

// Tests: each sync is told as "file <path>", "folder <path>", "volume
// <path>" or "drive <path>" before it is made; a hook that returns false
// makes that sync fail. Empty: syncs are made unobserved.
using Hook = std::function<bool(const QString &event)>;
void setHookForTesting(Hook hook);
// Tests: whether one sync of the volume may stand for the file-by-file
// syncs where the system offers it (true by default).
void setVolumeSyncForTesting(bool useVolumeSync);

} // namespace Durability

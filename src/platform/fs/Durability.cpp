/*
 * Makes written data durable by opening each path read-only and running a sync call on its
 * descriptor; each sync made through syncPath is first offered to the test hook, and the time of
 * each sync and writeback start is added to one process-wide counter. PendingWrites collects paths
 * and, on flush, either syncs their whole volume once (Linux, unless tests turn that off) or walks
 * each added item, syncing its regular files, then each distinct folder, then on macOS the drive
 * cache. The hook is guarded by a mutex; the counter and the volume-sync switch are atomics.
 */
#include "platform/fs/Durability.h"

#include "platform/fs/FsBasics.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Durability {

namespace {

// Shared by every thread; syncs whose path could not be opened, or that the hook refused, add
// nothing to it.
std::atomic<qint64> g_nanoseconds{0};
std::atomic_bool g_useVolumeSync{true};
QMutex g_hookMutex;
Hook g_hook;

using FsBasics::nativePath;
using FsBasics::fromNative;
using FsBasics::failed;

// An empty hook allows every event; the lock keeps setHookForTesting from swapping the hook during
// a call.
bool hookAllows(const QString &event)
{
    QMutexLocker lock(&g_hookMutex);
    return !g_hook || g_hook(event);
}

// Opens `path` read-only (folders too), runs `sync` on it and closes it.
bool syncPath(const QString &kind, const QString &path, int (*sync)(int), QString *error)
{
    if (!hookAllows(kind + QLatin1Char(' ') + path))
        return failed(error, QStringLiteral("cannot sync %1: refused").arg(path));
    QElapsedTimer spent;
    spent.start();
    // O_NOFOLLOW makes a path that is itself a link fail to open instead of syncing what it leads
    // to.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return failed(error, QStringLiteral("cannot open %1: %2").arg(path, FsBasics::systemError()));
    const bool synced = sync(fd) == 0;
    // errno is taken before close, which could overwrite it.
    const int syncError = errno;
    ::close(fd);
    g_nanoseconds += spent.nsecsElapsed();
    if (!synced)
        return failed(error,
                      QStringLiteral("cannot sync %1: %2").arg(path, FsBasics::systemError(syncError)));
    return true;
}

int fileSync(int fd)
{
    return ::fsync(fd);
}

#ifdef __linux__
int volumeSync(int fd)
{
    return ::syncfs(fd);
}
#endif

#ifdef Q_OS_MACOS
int driveSync(int fd)
{
    return ::fcntl(fd, F_FULLFSYNC);
}
#endif

} // namespace

void startWriteback(int fd, qint64 offset, qint64 length)
{
#ifdef __linux__
    QElapsedTimer spent;
    spent.start();
    // A failure only leaves the data to the later sync.
    ::sync_file_range(fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
    g_nanoseconds += spent.nsecsElapsed();
#else
    Q_UNUSED(fd);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}

bool syncFile(const QString &path, QString *error)
{
    return syncPath(QStringLiteral("file"), path, fileSync, error);
}

bool syncFolder(const QString &folder, QString *error)
{
    return syncPath(QStringLiteral("folder"), folder, fileSync, error);
}

PendingWrites::PendingWrites(QString volumePath)
    : m_volume(std::move(volumePath))
{
}

void PendingWrites::add(const QString &path)
{
    m_paths << path;
}

bool PendingWrites::flush(QString *error)
{
    if (m_paths.isEmpty())
        return true;
#ifdef __linux__
    // syncfs covers the whole file system holding m_volume, so the added paths are cleared without
    // being opened one by one.
    if (g_useVolumeSync) {
        if (!syncPath(QStringLiteral("volume"), m_volume, volumeSync, error))
            return false;
        m_paths.clear();
        return true;
    }
#endif
    // Each file and folder on its own; a folder is synced once, however many
    // of the added paths it names.
    QSet<QString> folders;
    for (const QString &path : std::as_const(m_paths)) {
        const QFileInfo item(path);
        if (item.isSymLink()) {
            // A link's own entry is in its folder; it has no data to sync.
        } else if (item.isDir()) {
            folders.insert(path);
            std::error_code walkError;
            for (std::filesystem::recursive_directory_iterator walk(nativePath(path), walkError), end;
                 !walkError && walk != end; walk.increment(walkError)) {
                // symlink_status keeps a link inside the item from being synced as a file or
                // listed as a folder.
                const auto type = walk->symlink_status(walkError).type();
                if (type == std::filesystem::file_type::directory)
                    folders.insert(fromNative(walk->path()));
                else if (type == std::filesystem::file_type::regular && !syncFile(fromNative(walk->path()), error))
                    return false;
            }
            // Returning here leaves m_paths as they were, so a later flush starts over with every
            // added path.
            if (walkError)
                return failed(error, QStringLiteral("cannot walk %1: %2")
                                         .arg(path, QString::fromStdString(walkError.message())));
        } else if (!syncFile(path, error)) {
            return false;
        }
        // The folder holding the added path's own entry, links included, since a name made or
        // renamed there must be durable too.
        folders.insert(item.absolutePath());
    }
    // Folders come after all files; their order among themselves follows the set and is not fixed.
    for (const QString &folder : std::as_const(folders)) {
        if (!syncFolder(folder, error))
            return false;
    }
#ifdef Q_OS_MACOS
    if (!syncPath(QStringLiteral("drive"), m_volume, driveSync, error))
        return false;
#endif
    // Reached only when every sync succeeded; any failure returns earlier with the paths still
    // pending.
    m_paths.clear();
    return true;
}

qint64 nanosecondsSpent()
{
    return g_nanoseconds.load();
}

void setHookForTesting(Hook hook)
{
    QMutexLocker lock(&g_hookMutex);
    g_hook = std::move(hook);
}

void setVolumeSyncForTesting(bool useVolumeSync)
{
    g_useVolumeSync = useVolumeSync;
}

} // namespace Durability

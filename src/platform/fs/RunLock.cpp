#include "platform/fs/RunLock.h"

#include <QLockFile>
#include <QMutex>

#include <memory>

namespace RunLock {

namespace {

QMutex g_mutex;
std::unique_ptr<QLockFile> g_lock;
QString g_path;

} // namespace

Outcome take(const QString &lockPath, QString *error)
{
    QMutexLocker lock(&g_mutex);
    if (g_lock && g_path == lockPath)
        return Outcome::Taken;
    g_lock.reset();
    auto file = std::make_unique<QLockFile>(lockPath);
    // An update runs for as long as it takes: only a dead owner makes the
    // lock stale, never its age.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        g_lock = std::move(file);
        g_path = lockPath;
        return Outcome::Taken;
    }
    if (file->error() == QLockFile::LockFailedError)
        return Outcome::HeldElsewhere;
    if (error)
        *error = file->error() == QLockFile::PermissionError ? QStringLiteral("no permission")
                                                            : QStringLiteral("the lock file cannot be made");
    return Outcome::Failed;
}

void release()
{
    QMutexLocker lock(&g_mutex);
    g_lock.reset();
    g_path.clear();
}

} // namespace RunLock

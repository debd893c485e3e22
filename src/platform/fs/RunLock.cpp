#include "platform/fs/RunLock.h"

#include "platform/fs/FsBasics.h"

#include <QFile>
#include <QMutex>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace RunLock {

namespace {

QMutex g_mutex;
int g_descriptor = -1;
QString g_folder;

void releaseHeld()
{
    if (g_descriptor >= 0)
        ::close(g_descriptor);
    g_descriptor = -1;
    g_folder.clear();
}

} // namespace

Taking take(const QString &folder)
{
    QMutexLocker lock(&g_mutex);
    if (g_descriptor >= 0 && g_folder == folder)
        return {Outcome::Taken, {}};
    releaseHeld();

    // Read-only, and closed in every tool the launcher runs: a tool that
    // outlived the launcher must not keep holding the install.
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return {Outcome::NotMade, QStringLiteral("%1: %2").arg(folder, FsBasics::systemError())};
    // flock, not fcntl: a lock of fcntl's would go as soon as any other
    // descriptor of the folder is closed, as each sync of it does.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(descriptor);
        if (code == EWOULDBLOCK)
            return {Outcome::HeldElsewhere, {}};
        return {Outcome::NotMade, QStringLiteral("%1: %2").arg(folder, FsBasics::systemError(code))};
    }
    g_descriptor = descriptor;
    g_folder = folder;
    return {Outcome::Taken, {}};
}

void release()
{
    QMutexLocker lock(&g_mutex);
    releaseHeld();
}

} // namespace RunLock

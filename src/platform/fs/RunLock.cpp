#include "platform/fs/RunLock.h"

#include "platform/fs/FileModes.h"
#include "platform/fs/FsBasics.h"

#include <QFile>
#include <QMutex>
#include <QRandomGenerator>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunLock {

namespace {

QMutex g_mutex;
int g_descriptor = -1;
QString g_path;

// Each turn either takes the lock, finds it held, or clears the name of one
// leftover; only a name that keeps changing under the launcher needs more.
constexpr int kTurns = 8;

// Readable by every user of the install whatever the umask: another user's
// launcher must be able to open the file to see that it is held.
constexpr mode_t kLockMode = 0644;

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Taking notMade(Taking taking, const QString &lockPath, int code)
{
    taking.outcome = Outcome::NotMade;
    taking.error = QStringLiteral("%1: %2").arg(lockPath, FsBasics::systemError(code));
    return taking;
}

// Clears the lock's name of what stands there and cannot be locked: a link
// goes, never followed; a folder is renamed out of the way, then removed.
// Zero, or the system's error.
int setAside(const QString &lockPath, Taking &taking)
{
    const QByteArray path = QFile::encodeName(lockPath);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(status.st_mode)) {
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            return errno;
        taking.setAside << lockPath;
        return 0;
    }
    // Out of the name first: what cannot be removed of it no longer stands
    // in the way, and keeps a name of the launcher's own.
    const QString aside = lockPath + QStringLiteral("-aside-") + QString::number(QRandomGenerator::global()->generate(), 16);
    if (std::rename(path.constData(), QFile::encodeName(aside).constData()) != 0)
        return errno;
    QString reason;
    std::error_code error;
    if (FileModes::makeRemovable(aside, &reason))
        std::filesystem::remove_all(FsBasics::nativePath(aside), error);
    if (!reason.isEmpty() || error)
        taking.setAside << QStringLiteral("%1 (left as %2: %3)")
                               .arg(lockPath, aside, reason.isEmpty() ? QString::fromStdString(error.message()) : reason);
    else
        taking.setAside << lockPath;
    return 0;
}

// Opens the file at the lock's name, making it where there is none, never
// through a link. -1 with errno set when it cannot.
int openLockFile(const QByteArray &path, bool make)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (make ? O_CREAT | O_EXCL : 0);
    const int descriptor = ::open(path.constData(), flags, kLockMode);
    if (descriptor >= 0 && make)
        ::fchmod(descriptor, kLockMode);
    return descriptor;
}

void releaseHeld()
{
    if (g_descriptor < 0)
        return;
    // The name goes while the file is still locked. A launcher that opened
    // it just before locks a file that no longer bears the name: it looks
    // again, as every taking does once it holds its lock.
    const QByteArray path = QFile::encodeName(g_path);
    struct stat named {};
    struct stat held {};
    if (::lstat(path.constData(), &named) == 0 && ::fstat(g_descriptor, &held) == 0 && sameFile(named, held))
        ::unlink(path.constData());
    ::close(g_descriptor);
    g_descriptor = -1;
    g_path.clear();
}

} // namespace

Taking take(const QString &lockPath)
{
    QMutexLocker lock(&g_mutex);
    if (g_descriptor >= 0 && g_path == lockPath)
        return {Outcome::Taken, {}, {}};
    releaseHeld();

    Taking taking;
    const QByteArray path = QFile::encodeName(lockPath);
    for (int turn = 0; turn < kTurns; ++turn) {
        struct stat named {};
        const bool exists = ::lstat(path.constData(), &named) == 0;
        if (!exists && errno != ENOENT)
            return notMade(taking, lockPath, errno);
        if (exists && !S_ISREG(named.st_mode)) {
            if (const int code = setAside(lockPath, taking))
                return notMade(taking, lockPath, code);
            continue;
        }
        const int descriptor = openLockFile(path, !exists);
        if (descriptor < 0) {
            const int code = errno;
            // Made, removed or replaced by someone else meanwhile: look again.
            // Nothing made for want of a folder is told.
            if (code == EEXIST || (exists && (code == ENOENT || code == ELOOP)))
                continue;
            // A file this user cannot open is no lock of a launcher's: every
            // launcher makes its lock readable to all.
            if (exists && code == EACCES) {
                if (const int asideCode = setAside(lockPath, taking))
                    return notMade(taking, lockPath, asideCode);
                continue;
            }
            return notMade(taking, lockPath, code);
        }
        struct stat opened {};
        if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(descriptor);
            continue;
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            ::close(descriptor);
            if (code == EWOULDBLOCK) {
                taking.outcome = Outcome::HeldElsewhere;
                return taking;
            }
            return notMade(taking, lockPath, code);
        }
        // Locked, but perhaps a file that was set aside while it was opened:
        // the lock counts only on the file that still bears the name.
        struct stat now {};
        if (::lstat(path.constData(), &now) != 0 || !sameFile(now, opened)) {
            ::close(descriptor);
            continue;
        }
        g_descriptor = descriptor;
        g_path = lockPath;
        taking.outcome = Outcome::Taken;
        return taking;
    }
    taking.outcome = Outcome::NotMade;
    taking.error = lockPath + QStringLiteral(": what stands at its name keeps changing");
    return taking;
}

void release()
{
    QMutexLocker lock(&g_mutex);
    releaseHeld();
}

} // namespace RunLock

#include "platform/fs/Volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Volume {

Qt::CaseSensitivity nameCase([[maybe_unused]] const QString &path)
{
#ifdef Q_OS_MACOS
    // 1 on a case-sensitive volume, 0 on the usual case-insensitive one; -1
    // when the system cannot tell, where the usual kind is the safe guess.
    const long sensitive = ::pathconf(QFile::encodeName(path).constData(), _PC_CASE_SENSITIVE);
    return sensitive == 1 ? Qt::CaseSensitive : Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

bool isInside(const QString &path, const QString &folder)
{
    const Qt::CaseSensitivity cs = nameCase(folder);
    if (path.compare(folder, cs) == 0)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix, cs);
}

qint64 freeBytes(const QString &path)
{
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(path).constData(), &volume) != 0)
        return -1;
    return qint64(volume.f_bavail) * qint64(volume.f_frsize);
}

bool hasRoomFor(const QString &path, qint64 bytes)
{
    const qint64 free = freeBytes(path);
    return free < 0 || bytes <= free - kReserveBytes;
}

bool folderResolvesInside(const QString &folder, const QString &resolvedRoot)
{
    QString existing = QDir::cleanPath(folder);
    // Bounded by the path's levels: each pass takes one off.
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return false;
        existing = parent;
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    return !resolved.isEmpty() && isInside(resolved, resolvedRoot);
}

QString resolvedFolder(const QString &folder)
{
    const QString real = QFileInfo(folder).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(folder) : real;
}

Item itemInside(const QString &path, const QString &resolvedRoot)
{
    const QFileInfo item(path);
    if (!item.exists() && !item.isSymLink())
        return Item::Missing;
    const QString resolved = item.canonicalFilePath();
    if (resolved.isEmpty() || !isInside(resolved, resolvedRoot))
        return Item::Other;
    struct stat status {};
    if (::stat(QFile::encodeName(resolved).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return Item::Other;
    return Item::PlainFile;
}

} // namespace Volume

#include "platform/fs/Volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Volume {

QString Names::key(const QString &name) const
{
    if (letterCase == Qt::CaseSensitive && !normalisationIgnored)
        return name;
    // Decomposed before and after folding: a folded letter may decompose
    // where its other case did not.
    QString key = normalisationIgnored ? name.normalized(QString::NormalizationForm_D) : name;
    if (letterCase == Qt::CaseInsensitive)
        key = key.toCaseFolded();
    return normalisationIgnored ? key.normalized(QString::NormalizationForm_D) : key;
}

Names names([[maybe_unused]] const QString &path)
{
#ifdef Q_OS_MACOS
    // 1 on a case-sensitive volume, 0 on the usual case-insensitive one; -1
    // when the system cannot tell, where the usual kind is the safe guess.
    // Both of macOS's file systems match names whatever their normalisation.
    const long sensitive = ::pathconf(QFile::encodeName(path).constData(), _PC_CASE_SENSITIVE);
    return {sensitive == 1 ? Qt::CaseSensitive : Qt::CaseInsensitive, true};
#else
    return {};
#endif
}

bool isInside(const QString &path, const QString &folder)
{
    return isInside(path, folder, names(folder));
}

bool isInside(const QString &path, const QString &folder, const Names &names)
{
    const QString pathKey = names.key(path);
    const QString folderKey = names.key(folder);
    if (pathKey == folderKey)
        return true;
    const QString prefix = folderKey.endsWith(QLatin1Char('/')) ? folderKey : folderKey + QLatin1Char('/');
    return pathKey.startsWith(prefix);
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

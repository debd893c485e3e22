#include "core/UpdatesFolder.h"

#include <QDir>
#include <QStringList>

#include <algorithm>

namespace UpdatesFolder {

namespace {

// Letter case ignored: on macOS "Build.TXT" is the file "build.txt".
bool same(const QString &a, QLatin1StringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isBookkeeping(const QString &name)
{
    return same(name, kRemoteListName) || same(name, kLocalListName) || same(name, kLocalBuildName);
}

} // namespace

bool isArchive(const QString &path)
{
    return path.endsWith(kArchiveEnding, Qt::CaseInsensitive);
}

QString itemOf(const QString &archivePath)
{
    return archivePath.left(archivePath.size() - kArchiveEnding.size());
}

bool isNeverInstalled(const QString &name)
{
    return isBookkeeping(name) || same(name, QLatin1StringView("KolviStart.app.zip"))
           || same(name, QLatin1StringView(".DS_Store")) || same(name, QLatin1StringView("Vorpek.zip"));
}

bool isLaunchersOwn(const QString &relativePath)
{
    const QStringList levels = relativePath.split(QLatin1Char('/'));
    const QString &top = levels.first();
    if (isBookkeeping(top) && levels.size() == 1)
        return true;
    return std::any_of(levels.cbegin(), levels.cend(), [](const QString &level) {
        return level.startsWith(kOwnPrefix, Qt::CaseInsensitive) || level.endsWith(kPartialSuffix, Qt::CaseInsensitive)
               || level.endsWith(kBackupEnding, Qt::CaseInsensitive);
    });
}

bool isSafeLocalPath(const QString &relativePath)
{
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath) || relativePath.startsWith(QLatin1Char('/')))
        return false;
    const QStringList levels = relativePath.split(QLatin1Char('/'));
    if (levels.contains(QStringLiteral("..")) || levels.last().isEmpty() || levels.last() == QStringLiteral("."))
        return false;
    return !isLaunchersOwn(relativePath);
}

} // namespace UpdatesFolder

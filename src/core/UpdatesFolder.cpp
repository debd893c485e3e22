/*
 * Classifies names and relative paths of the updates folder: which are bookkeeping or the
 * launcher's own, which are archives and what item each unpacks to, which files must never be
 * installed, and which relative paths may be downloaded and installed. Every comparison ignores
 * letter case. isSafeLocalPath relies on isLaunchersOwn, which relies on isBookkeeping, so a name
 * added to the constants is refused by each check built on them.
 */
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

// Matches a whole name only; a path such as "maps/local.xml" is not bookkeeping here.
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
    // Cuts as many characters as ".zip" has without looking at them, so "Maps.ZIP" gives "Maps";
    // the result is only meaningful when isArchive holds.
    return archivePath.left(archivePath.size() - kArchiveEnding.size());
}

bool isNeverInstalled(const QString &name)
{
    // Compares the whole string, so a caller checking a nested file passes its last level.
    return isBookkeeping(name) || same(name, QLatin1StringView("KolviStart.app.zip"))
           || same(name, QLatin1StringView(".DS_Store")) || same(name, QLatin1StringView("Vorpek.zip"));
}

bool isLaunchersOwn(const QString &relativePath)
{
    const QStringList levels = relativePath.split(QLatin1Char('/'));
    // split always returns at least one element, so first() exists even for an empty path.
    const QString &top = levels.first();
    // Bookkeeping names count only directly in the folder: "local.xml" is the launcher's own,
    // "maps/local.xml" is not.
    if (isBookkeeping(top) && levels.size() == 1)
        return true;
    // Any single level decides for the whole path: "maps/x.bkp/a.txt" is the launcher's own
    // because of its middle level.
    return std::any_of(levels.cbegin(), levels.cend(), [](const QString &level) {
        return level.startsWith(kOwnPrefix, Qt::CaseInsensitive) || level.endsWith(kPartialSuffix, Qt::CaseInsensitive)
               || level.endsWith(kBackupEnding, Qt::CaseInsensitive);
    });
}

QString oneSpelling(const QString &mappedPath)
{
    QStringList levels = mappedPath.split(QLatin1Char('/'));
    // The last level is set aside so that removeIf cannot drop it: "a//./b/." becomes "a/b/.", and
    // "/x" becomes "x".
    const QString last = levels.takeLast();
    levels.removeIf([](const QString &level) { return level.isEmpty() || level == QStringLiteral("."); });
    levels << last;
    return levels.join(QLatin1Char('/'));
}

bool isSafeLocalPath(const QString &relativePath)
{
    // Checked before splitting, since an empty path would split into one empty level anyway and an
    // absolute one starts with one.
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath))
        return false;
    const QStringList levels = relativePath.split(QLatin1Char('/'));
    // oneSpelling keeps a trailing empty or "." level and every "..", so those are the levels
    // refused here.
    if (std::any_of(levels.cbegin(), levels.cend(), [](const QString &level) {
            return level.isEmpty() || level == QStringLiteral(".") || level == QStringLiteral("..");
        }))
        return false;
    return !isLaunchersOwn(relativePath);
}

} // namespace UpdatesFolder

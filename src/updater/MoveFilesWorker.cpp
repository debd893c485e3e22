#include "updater/MoveFilesWorker.h"

#include "core/FileList.h"
#include "core/LocalizedStrings.h"
#include "core/MiscUtils.h"
#include "core/ShellUtils.h"
#include "platform/CommandRunner.h"
#include "platform/DebugLog.h"
#include "platform/MainThread.h"
#include "platform/UnexpectedError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

const QLatin1StringView kArchiveEnding{".zip"};
const QLatin1StringView kBackupEnding{".bkp"};

// Files that sit in the updates folder but never belong in the install tree:
// the bookkeeping files, the launcher's own archive, the folder settings that
// macOS writes, and the component archive.
bool isNeverInstalled(const QString &name)
{
    static const QLatin1StringView names[] = {
        FileList::kRemoteListName, FileList::kLocalListName, FileList::kLocalBuildName,
        QLatin1StringView("KolviStart.app.zip"), QLatin1StringView(".DS_Store"), QLatin1StringView("Vorpek.zip"),
    };
    for (const QLatin1StringView never : names) {
        if (name.compare(never, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isArchive(const QString &path)
{
    return path.right(4).compare(kArchiveEnding, Qt::CaseInsensitive) == 0;
}

// Any kind of item, a dangling link included.
bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The entry names of an archive as its own tool lists them, or nothing when
// it cannot be read.
std::optional<QList<QByteArray>> archiveEntries(const QString &archivePath)
{
    const CommandResult listing = CommandRunner::run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archivePath});
    if (!listing.succeeded())
        return std::nullopt;
    QList<QByteArray> entries = listing.output.split('\n');
    entries.removeAll(QByteArray());
    return entries;
}

// An entry with a parent level or an absolute path would be written outside
// the folder the archive is unpacked into. Archives made on other systems may
// separate levels with backslashes, which the unpacking tool then honours.
bool entryStaysInside(const QByteArray &entry)
{
    if (entry.startsWith('/') || entry.startsWith('\\'))
        return false;
    QByteArray levels = entry;
    levels.replace('\\', '/');
    return !levels.split('/').contains(QByteArray(".."));
}

QString rawLinkTarget(const QString &link)
{
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::read_symlink(std::filesystem::path(QFile::encodeName(link).toStdString()), error);
    return error ? QString() : QFile::decodeName(QByteArray::fromStdString(target.string()));
}

// A link unpacked from an archive must lead into the archive's own item,
// both as written and as the file system resolves it through other links.
bool linkStaysInside(const QString &link, const QString &item)
{
    const QString target = rawLinkTarget(link);
    if (target.isEmpty() || QDir::isAbsolutePath(target))
        return false;
    const QString written = QDir::cleanPath(QFileInfo(link).path() + QLatin1Char('/') + target);
    if (!isInside(written, item))
        return false;
    const QString resolved = QFileInfo(link).canonicalFilePath();
    return resolved.isEmpty() || isInside(resolved, QFileInfo(item).canonicalFilePath());
}

bool linksStayInside(const QString &top, const QString &item)
{
    const QFileInfo topInfo(top);
    if (topInfo.isSymLink())
        return linkStaysInside(top, item);
    if (!topInfo.isDir())
        return true;
    QDirIterator walk(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        if (walk.fileInfo().isSymLink() && !linkStaysInside(walk.filePath(), item))
            return false;
    }
    return true;
}

// The first level of each entry: the items that unpacking creates beside the
// archive.
QStringList topLevelItems(const QList<QByteArray> &entries, const QString &receiving)
{
    QSet<QString> seen;
    QStringList items;
    for (const QByteArray &entry : entries) {
        const QString top = QFile::decodeName(entry.left(entry.indexOf('/')));
        if (!top.isEmpty() && !seen.contains(top)) {
            seen.insert(top);
            items << receiving + QLatin1Char('/') + top;
        }
    }
    return items;
}

// Unpacks beside the archive, refusing any archive that would write or link
// outside its own item; what a refused archive unpacked is removed again.
bool unpackSafely(const QString &archivePath, const QString &unpacked)
{
    const std::optional<QList<QByteArray>> entries = archiveEntries(archivePath);
    if (!entries || !std::all_of(entries->cbegin(), entries->cend(), entryStaysInside))
        return false;
    // What an earlier unpacking of this archive left would make the unpacker
    // ask before replacing it, and with no one to answer it gives up.
    const QStringList items = topLevelItems(*entries, QFileInfo(unpacked).path());
    for (const QString &top : items)
        ShellUtils::rmdir(top);
    if (!ShellUtils::unzip(archivePath))
        return false;
    const bool safe = std::all_of(items.cbegin(), items.cend(),
                                  [&](const QString &top) { return linksStayInside(top, unpacked); });
    // Only the archive's own item is installed; anything packed beside it
    // (such as an archiver's metadata folder) is not part of the release.
    for (const QString &top : items) {
        if (!safe || top != unpacked)
            ShellUtils::rmdir(top);
    }
    return safe;
}

// Puts the item that was moved aside back in its place after a failed swap.
void restoreBackup(const QString &backup, const QString &dest)
{
    if (!present(backup))
        return;
    if (!ShellUtils::rmdir(dest) || !ShellUtils::move(backup, dest))
        DebugLog::write(QStringLiteral("Errore move: ") + dest);
}

// Replaces the installed item at dest by the unpacked one. The installed item
// waits under its backup name until the new one is in place, and goes back to
// its place when the swap fails, so that a failure never leaves dest empty. A
// backup left by an earlier swap is stale: it goes first, so that the current
// item can be kept aside in its place.
bool swapIn(const QString &unpacked, const QString &dest)
{
    const QString backup = dest + kBackupEnding;
    const bool staleBackup = present(backup);
    if (staleBackup && !ShellUtils::rmdir(backup)) {
        DebugLog::write(QStringLiteral("Errore rmdir: ") + backup);
        return false;
    }
    if (!ShellUtils::move(dest, backup))
        return false;
    if (!ShellUtils::rmdir(dest)) {
        restoreBackup(backup, dest);
        return false;
    }
    if (!ShellUtils::move(unpacked, dest)) {
        if (staleBackup)
            DebugLog::write(QStringLiteral("Errore move: ") + dest);
        restoreBackup(backup, dest);
        return false;
    }
    ShellUtils::rmdir(backup);
    return true;
}

void deleteArchive(const QString &archivePath)
{
    QFile archive(archivePath);
    if (!archive.remove())
        throw UnexpectedError(QStringLiteral("Cannot delete %1: %2").arg(archivePath, archive.errorString()));
}

} // namespace

void MoveFilesWorker::setFolders(const QString &updatesPath, const QString &installPath)
{
    m_updatesPath = QDir::cleanPath(updatesPath);
    m_installPath = QDir::cleanPath(installPath);
}

QString MoveFilesWorker::statusText() const
{
    QMutexLocker lock(&m_textMutex);
    return m_statusText;
}

QString MoveFilesWorker::progresText() const
{
    QMutexLocker lock(&m_textMutex);
    return m_progresText;
}

void MoveFilesWorker::setTexts(const QString &status, const QString &count)
{
    QMutexLocker lock(&m_textMutex);
    m_statusText = status;
    m_progresText = count;
}

void MoveFilesWorker::stopAfterCurrentOperation()
{
    requestInterruption();
    if (QThread::currentThread() != this)
        wait();
}

void MoveFilesWorker::throwIfStopped() const
{
    if (isInterruptionRequested())
        throw WorkerStopped{};
}

void MoveFilesWorker::ListFiles(const QString &folder, QStringList &files) const
{
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir() || folderInfo.isSymLink())
        return;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QFileInfo entry(path);
        if (entry.isDir() && !entry.isSymLink())
            ListFiles(path, files);
        else
            files << path;
        yieldCurrentThread();
    }
}

void MoveFilesWorker::CollectFilesToBeMoved()
{
    QStringList all;
    ListFiles(m_updatesPath, all);
    for (const QString &path : all) {
        const QString name = QFileInfo(path).fileName();
        if (name.endsWith(FileList::kPartialDownloadSuffix, Qt::CaseInsensitive)) {
            if (!QFile::remove(path))
                DebugLog::write(QStringLiteral("Cannot remove the unfinished download ") + path);
        } else if (!isNeverInstalled(name)) {
            m_validFiles << path;
        }
        yieldCurrentThread();
    }
}

QString MoveFilesWorker::destinationOf(const QString &pathInUpdates) const
{
    // Joined from the path below the updates folder, whatever the install
    // folder's own path holds.
    const QString prefix = m_updatesPath + QLatin1Char('/');
    if (!pathInUpdates.startsWith(prefix))
        throw UnexpectedError(QStringLiteral("%1 is not in the updates folder %2").arg(pathInUpdates, m_updatesPath));
    return m_installPath + QLatin1Char('/') + pathInUpdates.mid(prefix.size());
}

void MoveFilesWorker::installPlainFile(const QString &source, const QString &destination)
{
    const QFileInfo destInfo(destination);
    if (!QFileInfo::exists(destInfo.path()))
        MiscUtils::CreateFilePath(destination);
    if (present(destination)) {
        QFile old(destination);
        if (!old.remove())
            throw UnexpectedError(QStringLiteral("Cannot delete %1: %2").arg(destination, old.errorString()));
    }
    QFile file(source);
    if (!file.rename(destination))
        throw UnexpectedError(
            QStringLiteral("Cannot move %1 to %2: %3").arg(source, destination, file.errorString()));
}

bool MoveFilesWorker::processZipFile(const QString &archivePath)
{
    const QString unpacked = archivePath.left(archivePath.size() - kArchiveEnding.size());
    if (!unpackSafely(archivePath, unpacked)) {
        DebugLog::write(QStringLiteral("Errore unzip File"));
        return false;
    }
    if (!ShellUtils::executable(unpacked)) {
        DebugLog::write(QStringLiteral("Errore chmod"));
        return false;
    }
    const QString dest = destinationOf(unpacked);
    if (present(dest)) {
        if (!swapIn(unpacked, dest))
            return false;
    } else {
        const QString parent = QFileInfo(dest).path();
        if (!QFileInfo::exists(parent))
            ShellUtils::mkdir(parent); // a failure shows up as a failed move
        if (!ShellUtils::move(unpacked, dest)) {
            DebugLog::write(QStringLiteral("Errore move: ") + dest);
            return false;
        }
    }
    deleteArchive(archivePath);
    return true;
}

void MoveFilesWorker::Event_Run()
{
    CollectFilesToBeMoved();
    m_total = m_validFiles.size();
    if (m_total == 0)
        return;
    m_progress = 1;
    for (const QString &path : std::as_const(m_validFiles)) {
        throwIfStopped();
        // Gone since the listing: removed by whatever came before it.
        if (present(path)) {
            const QString destination = destinationOf(path);
            const QString name = QFileInfo(destination).fileName();
            QString count = LocalizedStrings::fill(LocalizedStrings::kCountFilesWorking(), QStringLiteral("{count}"),
                                                   QString::number(m_progress.load()));
            count = LocalizedStrings::fill(count, QStringLiteral("{total}"), QString::number(m_total.load()));
            if (!isArchive(destination)) {
                setTexts(LocalizedStrings::fill(LocalizedStrings::kProcessFile(), QStringLiteral("{name}"), name),
                         count);
                installPlainFile(path, destination);
            } else {
                setTexts(LocalizedStrings::fill(LocalizedStrings::kUnzipping(), QStringLiteral("{name}"), name),
                         count);
                if (!processZipFile(path))
                    MainThread::endWithMessage(LocalizedStrings::fill(LocalizedStrings::kErrorProcessingFile(),
                                                                      QStringLiteral("{name}"), name));
            }
        }
        ++m_progress;
        yieldCurrentThread();
    }
    throwIfStopped();
    --m_progress;
}

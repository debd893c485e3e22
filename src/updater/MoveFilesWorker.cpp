#include "updater/MoveFilesWorker.h"

#include "core/FileList.h"
#include "core/LocalizedStrings.h"
#include "core/MiscUtils.h"
#include "core/ShellUtils.h"
#include "core/UpdatesFolder.h"
#include "platform/DebugLog.h"
#include "platform/MainThread.h"
#include "platform/UnexpectedError.h"
#include "platform/Volume.h"
#include "updater/StagedArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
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
        UpdatesFolder::kRemoteListName, UpdatesFolder::kLocalListName, UpdatesFolder::kLocalBuildName,
        QLatin1StringView("KolviStart.app.zip"), QLatin1StringView(".DS_Store"), QLatin1StringView("Vorpek.zip"),
    };
    for (const QLatin1StringView never : names) {
        if (name.compare(never, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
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

void MoveFilesWorker::ListFiles(const QString &folder, QStringList &files) const
{
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir() || folderInfo.isSymLink())
        return;
    // A folder that cannot be read would hide its files: installing the rest
    // and recording the build would leave them out for good.
    std::error_code error;
    QStringList names;
    for (std::filesystem::directory_iterator it(nativePath(folder), error), end; !error && it != end;
         it.increment(error))
        names << QFile::decodeName(QByteArray::fromStdString(it->path().filename().native()));
    if (error)
        throw UnexpectedError(QStringLiteral("Cannot list %1: %2").arg(folder, QString::fromStdString(error.message())));
    names.sort();
    for (const QString &name : std::as_const(names)) {
        const QString path = folder + QLatin1Char('/') + name;
        const QFileInfo entry(path);
        if (entry.isDir() && !entry.isSymLink())
            ListFiles(path, files);
        else
            files << path;
    }
}

void MoveFilesWorker::CollectFilesToBeMoved()
{
    const QFileInfo updates(m_updatesPath);
    if (!updates.isDir() || updates.isSymLink())
        throw UnexpectedError(QStringLiteral("The updates folder %1 is no folder of its own").arg(m_updatesPath));
    // Left by a run that ended while it unpacked: never part of an install.
    StagedArchive::removeStaging(stagingFolder());
    QStringList all;
    ListFiles(m_updatesPath, all);
    for (const QString &path : all) {
        const QFileInfo file(path);
        const QString name = file.fileName();
        if (name.endsWith(UpdatesFolder::kPartialSuffix, Qt::CaseInsensitive)) {
            if (!QFile::remove(path))
                DebugLog::write(QStringLiteral("Cannot remove the unfinished download ") + path);
        } else if (file.isSymLink() || !file.isFile()) {
            // No download is a link or a device: installed, a link would
            // carry what is written through it later out of the tree.
            DebugLog::write(QStringLiteral("Not a download, never installed: ") + path);
        } else if (!isNeverInstalled(name)) {
            m_validFiles << path;
        }
    }
}

QString MoveFilesWorker::stagingFolder() const
{
    return m_updatesPath + QLatin1Char('/') + UpdatesFolder::kStagingFolderName;
}

QString MoveFilesWorker::destinationOf(const QString &pathInUpdates) const
{
    // Joined from the path below the updates folder, whatever the install
    // folder's own path holds.
    const QString prefix = m_updatesPath + QLatin1Char('/');
    if (!pathInUpdates.startsWith(prefix))
        throw UnexpectedError(QStringLiteral("%1 is not in the updates folder %2").arg(pathInUpdates, m_updatesPath));
    const QString destination = m_installPath + QLatin1Char('/') + pathInUpdates.mid(prefix.size());
    // A link in the install tree that leads elsewhere would take the file
    // there: nothing is ever written outside the install folder.
    if (!Volume::folderResolvesInside(QFileInfo(destination).path(), Volume::resolvedFolder(m_installPath)))
        throw UnexpectedError(QStringLiteral("%1 would be written outside the install folder").arg(destination));
    return destination;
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
    // Up to the swap a stop ends the unpacker and removes what it unpacked;
    // the swap itself is never cut.
    StagedArchive archive(archivePath, stagingFolder(), [this] { return isInterruptionRequested(); });
    if (!archive.unpack()) {
        DebugLog::write(QStringLiteral("Errore unzip File"));
        return false;
    }
    const QString unpacked = archive.item();
    if (!ShellUtils::executable(unpacked)) {
        DebugLog::write(QStringLiteral("Errore chmod"));
        return false;
    }
    throwIfStopped();
    const QString dest = destinationOf(archivePath.left(archivePath.size() - kArchiveEnding.size()));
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
    }
    throwIfStopped();
    --m_progress;
}

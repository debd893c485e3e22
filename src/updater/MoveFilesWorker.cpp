#include "updater/MoveFilesWorker.h"

#include "platform/fs/FsBasics.h"
#include "core/LocalizedStrings.h"
#include "core/MiscUtils.h"
#include "core/ShellUtils.h"
#include "core/UpdatesFolder.h"
#include "platform/run/DebugLog.h"
#include "platform/fs/Durability.h"
#include "platform/fs/FileModes.h"
#include "platform/run/MainThread.h"
#include "platform/run/UnexpectedError.h"
#include "platform/fs/Volume.h"
#include "updater/ItemSwap.h"
#include "updater/RefusedArchives.h"
#include "updater/StagedArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/stat.h>

namespace {

using FsBasics::nativePath;
using FsBasics::present;

void deleteArchive(const QString &archivePath)
{
    QFile archive(archivePath);
    if (!archive.remove())
        throw UnexpectedError(QStringLiteral("Cannot delete %1: %2").arg(archivePath, archive.errorString()));
}

// The launcher's own files directly in the updates folder: the bookkeeping
// files and the records. They stay; the staging folder does not.
bool isOwnFileAtTop(const QString &relative)
{
    return !relative.contains(QLatin1Char('/')) && UpdatesFolder::isLaunchersOwn(relative)
           && relative.compare(UpdatesFolder::kStagingFolderName, Qt::CaseInsensitive) != 0
           && !relative.endsWith(UpdatesFolder::kPartialSuffix, Qt::CaseInsensitive);
}

void flushOrThrow(Durability::PendingWrites &writes)
{
    QString error;
    if (!writes.flush(&error))
        throw UnexpectedError(QStringLiteral("What was installed cannot be made durable: ") + error);
}

} // namespace

void MoveFilesWorker::setFolders(const QString &updatesPath, const QString &installPath)
{
    m_updatesPath = QDir::cleanPath(updatesPath);
    m_installPath = QDir::cleanPath(installPath);
}

void MoveFilesWorker::setPlan(Plan plan)
{
    m_plan = std::move(plan);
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

    // How the updates folder's volume tells names apart: the key under
    // which a file found there is looked up among the planned ones.
    const Volume::Names names = Volume::names(m_updatesPath);
    m_listedDigest.clear();
    for (const FileList::VerifiedFile &file : std::as_const(m_plan.files))
        m_listedDigest.insert(names.key(file.localPath), file.hash);
    QSet<QString> kept;
    for (const QString &local : std::as_const(m_plan.kept))
        kept.insert(names.key(local));

    QStringList all;
    ListFiles(m_updatesPath, all);
    for (const QString &path : std::as_const(all)) {
        const QString relative = relativeToUpdates(path);
        const QFileInfo file(path);
        if (isOwnFileAtTop(relative) || UpdatesFolder::isNeverInstalled(file.fileName()))
            continue;
        const QString key = names.key(relative);
        if (kept.contains(key))
            continue;
        // Only a plain file can be what a download wrote: a link installed
        // would carry what is written through it later out of the tree.
        if (m_listedDigest.contains(key) && file.isFile() && !file.isSymLink() && !UpdatesFolder::isLaunchersOwn(relative)) {
            m_validFiles << path;
            continue;
        }
        // A withdrawn or changed download, a partial one, a piece of an
        // interrupted run: nothing the current release vouches for.
        DebugLog::write(QStringLiteral("Not in the release, removed from the updates folder: ") + path);
        if (std::remove(QFile::encodeName(path).constData()) != 0)
            DebugLog::write(QStringLiteral("Cannot remove ") + path);
    }
}

QString MoveFilesWorker::stagingFolder() const
{
    return m_updatesPath + QLatin1Char('/') + UpdatesFolder::kStagingFolderName;
}

QString MoveFilesWorker::relativeToUpdates(const QString &path) const
{
    const QString prefix = m_updatesPath + QLatin1Char('/');
    if (!path.startsWith(prefix))
        throw UnexpectedError(QStringLiteral("%1 is not in the updates folder %2").arg(path, m_updatesPath));
    return path.mid(prefix.size());
}

QString MoveFilesWorker::destinationOf(const QString &pathInUpdates) const
{
    // Joined from the path below the updates folder, whatever the install
    // folder's own path holds.
    const QString destination = m_installPath + QLatin1Char('/') + relativeToUpdates(pathInUpdates);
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
    QString error;
    if (!FileModes::makeInstallable(source, &error))
        throw UnexpectedError(QStringLiteral("Cannot set the mode of %1: %2").arg(source, error));
    // One step: the installed file is the old one or the new one, never none,
    // whenever the run ends.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0)
        throw UnexpectedError(QStringLiteral("Cannot move %1 to %2: %3")
                                  .arg(source, destination, FsBasics::systemError()));
}

StagedArchive::Outcome MoveFilesWorker::processZipFile(const QString &archivePath)
{
    // Up to the swap a stop ends the unpacker and removes what it unpacked;
    // the swap itself is never cut.
    StagedArchive archive(archivePath, stagingFolder(), [this] { return isInterruptionRequested(); });
    if (const StagedArchive::Outcome outcome = archive.unpack(); outcome != StagedArchive::Outcome::Unpacked) {
        DebugLog::write(QStringLiteral("Errore unzip File"));
        return outcome;
    }
    const QString unpacked = archive.item();
    QString error;
    if (!FileModes::makeInstallable(unpacked, &error) || !ShellUtils::executable(unpacked)) {
        if (!error.isEmpty())
            DebugLog::write(error);
        DebugLog::write(QStringLiteral("Errore chmod"));
        return StagedArchive::Outcome::DiskFailed;
    }
    throwIfStopped();
    // On the disk before it takes the installed item's place.
    Durability::PendingWrites unpackedItem(m_installPath);
    unpackedItem.add(unpacked);
    flushOrThrow(unpackedItem);
    const QString itemInUpdates = UpdatesFolder::itemOf(archivePath);
    // Refused when the item's place lies outside the install folder.
    destinationOf(itemInUpdates);
    if (!ItemSwap(m_installPath, m_updatesPath).swapIn(unpacked, relativeToUpdates(itemInUpdates)))
        return StagedArchive::Outcome::DiskFailed;
    deleteArchive(archivePath);
    return StagedArchive::Outcome::Unpacked;
}

void MoveFilesWorker::orderForInstall()
{
    // An item lies deeper than any item it lies inside.
    const auto rank = [this](const QString &path) {
        return UpdatesFolder::isArchive(path) ? relativeToUpdates(path).count(QLatin1Char('/'))
                                              : std::numeric_limits<qsizetype>::max();
    };
    std::stable_sort(m_validFiles.begin(), m_validFiles.end(),
                     [&rank](const QString &a, const QString &b) { return rank(a) < rank(b); });
}

void MoveFilesWorker::findWhatIsMissing()
{
    const Volume::Names names = Volume::names(m_updatesPath);
    const QString resolvedInstall = Volume::resolvedFolder(m_installPath);
    m_missing.clear();
    for (const FileList::VerifiedFile &file : std::as_const(m_plan.files)) {
        // Fetched like any listed file but never installed, by design: the
        // launcher's own archive, the bookkeeping names.
        if (m_installed.contains(names.key(file.localPath))
            || UpdatesFolder::isNeverInstalled(QFileInfo(file.localPath).fileName())
            || UpdatesFolder::isLaunchersOwn(file.localPath))
            continue;
        throwIfStopped();
        // An archive's digest is that of the archive, which is gone once its
        // item is installed: only a plain file can be found in place.
        const QString destination = m_installPath + QLatin1Char('/') + file.localPath;
        if (!UpdatesFolder::isArchive(file.localPath)
            && Volume::itemInside(destination, resolvedInstall) == Volume::Item::PlainFile
            && FileList::sameDigest(file.hash, MiscUtils::md5File(destination, nullptr)))
            continue;
        m_missing << file.localPath;
    }
}

void MoveFilesWorker::Event_Run()
{
    CollectFilesToBeMoved();
    orderForInstall();
    installValidFiles();
    findWhatIsMissing();
}

void MoveFilesWorker::installValidFiles()
{
    m_total = m_validFiles.size();
    if (m_total == 0)
        return;
    m_progress = 1;
    const Volume::Names names = Volume::names(m_updatesPath);
    RefusedArchives refused = RefusedArchives::load(m_updatesPath);

    // The downloads' data is on the disk before any of them takes an
    // installed name; what was installed, with the names that hold it, is
    // on the disk before the run ends and the build can be recorded.
    Durability::PendingWrites writes(m_installPath);
    for (const QString &path : std::as_const(m_validFiles))
        writes.add(path);
    flushOrThrow(writes);

    for (const QString &path : std::as_const(m_validFiles)) {
        throwIfStopped();
        // Gone since the listing: removed by whatever came before it.
        if (present(path)) {
            const QString destination = destinationOf(path);
            const QString name = QFileInfo(destination).fileName();
            QString count = LocalizedStrings::fill(LocalizedStrings::kCountFilesWorking(), QStringLiteral("{count}"),
                                                   QString::number(m_progress.load()));
            count = LocalizedStrings::fill(count, QStringLiteral("{total}"), QString::number(m_total.load()));
            if (!UpdatesFolder::isArchive(destination)) {
                setTexts(LocalizedStrings::fill(LocalizedStrings::kProcessFile(), QStringLiteral("{name}"), name),
                         count);
                installPlainFile(path, destination);
                writes.add(destination);
                m_installed.insert(names.key(relativeToUpdates(path)));
            } else {
                setTexts(LocalizedStrings::fill(LocalizedStrings::kUnzipping(), QStringLiteral("{name}"), name),
                         count);
                const QString local = relativeToUpdates(path);
                const StagedArchive::Outcome outcome = processZipFile(path);
                if (outcome != StagedArchive::Outcome::Unpacked) {
                    // What its own bytes decide is remembered, so that the
                    // next runs do not refuse it again and again while the
                    // maker lists the same archive. A failure of the disk is
                    // not: the archive waits here with its listed digest, and
                    // the next run installs it once the disk lets it.
                    if (outcome == StagedArchive::Outcome::Refused)
                        refused.refuse(local, m_listedDigest.value(names.key(local)));
                    else
                        DebugLog::write(QStringLiteral("Left for the next run, the disk failed it: ") + path);
                    MainThread::endWithMessage(LocalizedStrings::fill(LocalizedStrings::kErrorProcessingFile(),
                                                                      QStringLiteral("{name}"), name));
                }
                refused.forget(local);
                writes.add(UpdatesFolder::itemOf(destination));
                m_installed.insert(names.key(local));
            }
        }
        ++m_progress;
    }
    flushOrThrow(writes);
    throwIfStopped();
    --m_progress;
}

#include "updater/ItemSwap.h"

#include "platform/fs/FsBasics.h"
#include "core/ShellUtils.h"
#include "core/UpdatesFolder.h"
#include "platform/run/DebugLog.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/Volume.h"
#include "platform/fs/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

// The install's own word for an item that could not be moved into place.
void logFailedMove(const QString &item)
{
    DebugLog::write(QStringLiteral("Errore move: ") + item);
}

using FsBasics::present;

// A recorded item names a place below the install folder, and nothing else.
bool isRelativeItem(const QString &relative)
{
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.startsWith(QLatin1Char('/')))
        return false;
    const QStringList levels = relative.split(QLatin1Char('/'));
    return !levels.contains(QStringLiteral("..")) && !levels.contains(QStringLiteral("."))
           && !levels.contains(QString());
}

bool renameItem(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

ItemSwap::ItemSwap(QString installPath, QString updatesPath)
    : m_install(QDir::cleanPath(installPath))
    , m_updates(QDir::cleanPath(updatesPath))
{
}

QString ItemSwap::recordPath() const
{
    return m_updates + QLatin1Char('/') + UpdatesFolder::kSwapRecordName;
}

bool ItemSwap::writeRecord(const QString &relativeItem) const
{
    const QString content = relativeItem + QLatin1Char('\n') + relativeItem + UpdatesFolder::kBackupEnding
                            + QLatin1Char('\n');
    QString error;
    if (WholeFile::replace(recordPath(), content.toUtf8(), &error))
        return true;
    DebugLog::write(QStringLiteral("Cannot record the swap of %1: %2").arg(relativeItem, error));
    return false;
}

void ItemSwap::dropRecord() const
{
    QFile record(recordPath());
    if (record.exists() && !record.remove())
        DebugLog::write(QStringLiteral("Cannot remove %1: %2").arg(recordPath(), record.errorString()));
}

bool ItemSwap::removeBackup(const QString &backup) const
{
    // A read-only folder inside would keep its entries, and the backup, for good.
    QString error;
    if (!FileModes::makeRemovable(backup, &error))
        DebugLog::write(QStringLiteral("Cannot make %1 removable: %2").arg(backup, error));
    if (ShellUtils::rmdir(backup) && !present(backup))
        return true;
    DebugLog::write(QStringLiteral("Errore rmdir: ") + backup);
    return false;
}

bool ItemSwap::swapIn(const QString &staged, const QString &relativeItem) const
{
    const QString dest = m_install + QLatin1Char('/') + relativeItem;
    const QString backup = dest + UpdatesFolder::kBackupEnding;
    if (!present(dest)) {
        const QString parent = QFileInfo(dest).path();
        if (!QFileInfo::exists(parent))
            ShellUtils::mkdir(parent); // a failure shows up as a failed move
        if (ShellUtils::move(staged, dest))
            return true;
        logFailedMove(dest);
        return false;
    }
    // Left by an earlier swap that nothing recorded: it goes first, so that
    // the installed item can wait in its place. mv would move the item into
    // a folder of that name, not to it.
    const bool staleBackup = present(backup);
    if (staleBackup && !removeBackup(backup))
        return false;
    if (!writeRecord(relativeItem))
        return false;
    // A move within one folder is one rename: the item is whole in one of
    // its two places, and the record says which way to go from there. If
    // even putting it back fails, the next start does it from the record.
    if (!ShellUtils::move(dest, backup)) {
        recover();
        return false;
    }
    if (!ShellUtils::move(staged, dest)) {
        if (staleBackup)
            logFailedMove(dest);
        recover();
        return false;
    }
    if (removeBackup(backup))
        dropRecord();
    return true;
}

bool ItemSwap::recover() const
{
    QFile record(recordPath());
    if (!record.exists())
        return true;
    if (!record.open(QIODevice::ReadOnly)) {
        DebugLog::write(QStringLiteral("Cannot read %1: %2").arg(recordPath(), record.errorString()));
        return false;
    }
    const QStringList lines = QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'));
    record.close();
    const QString relativeItem = lines.value(0);
    // What no swap of ours wrote is not acted on.
    if (lines.size() < 2 || !isRelativeItem(relativeItem)
        || lines.at(1) != relativeItem + UpdatesFolder::kBackupEnding
        || !Volume::folderResolvesInside(QFileInfo(m_install + QLatin1Char('/') + relativeItem).path(),
                                         Volume::resolvedFolder(m_install))) {
        DebugLog::write(QStringLiteral("A swap record that names no item of the install is dropped: ") + recordPath());
        dropRecord();
        return true;
    }
    const QString item = m_install + QLatin1Char('/') + relativeItem;
    const QString backup = item + UpdatesFolder::kBackupEnding;
    if (QFileInfo(backup).isSymLink()) {
        // A swap moves aside the item it replaces, a real folder or file:
        // a link at the backup's name is none of its doing, and moved into
        // place it would open whatever it leads to.
        DebugLog::write(QStringLiteral("A swap record whose backup is a link is dropped, nothing moved: ") + backup);
        dropRecord();
        return true;
    }
    if (present(backup)) {
        if (!present(item)) {
            DebugLog::write(QStringLiteral("An interrupted swap is undone: ") + item);
            if (!renameItem(backup, item)) {
                logFailedMove(item);
                return false;
            }
        } else {
            DebugLog::write(QStringLiteral("An interrupted swap is completed: ") + item);
            if (!removeBackup(backup))
                return false;
        }
    }
    dropRecord();
    return true;
}

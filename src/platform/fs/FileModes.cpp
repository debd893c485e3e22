/*
 * Sets permissions over a tree with lstat and chmod: walk visits the top path and then each entry
 * below it, a folder before its contents, skips links, and hands each path with its status to a
 * callback. makeInstallable gives files and folders their installed mode, while makeRemovable only
 * adds owner access to folders. setMode skips chmod when the permission bits already match, and
 * any failure stops the walk with its reason.
 */
#include "platform/fs/FileModes.h"

#include "platform/fs/FsBasics.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include <sys/stat.h>

namespace FileModes {

namespace {

using FsBasics::failed;
using FsBasics::systemError;

// Calls `change` with the path and its status for `path` and everything below
// it, a folder before what it holds, so that a change to a folder can open
// it. Links are passed over: their own mode means nothing, and what they lead
// to is not the tree's.
bool walk(const QString &path, const std::function<bool(const QByteArray &, const struct stat &, QString *)> &change,
          QString *error)
{
    const QByteArray top = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(top.constData(), &status) != 0)
        return failed(error, QStringLiteral("%1: %2").arg(path, systemError()));
    if (S_ISLNK(status.st_mode))
        return true;
    if (!change(top, status, error))
        return false;
    if (!S_ISDIR(status.st_mode))
        return true;
    std::error_code walkError;
    // The iterator does not descend through links to folders, so only the tree's own folders are
    // entered.
    for (std::filesystem::recursive_directory_iterator it(top.toStdString(), walkError), end; !walkError && it != end;
         it.increment(walkError)) {
        const QByteArray entry = QByteArray::fromStdString(it->path().native());
        if (::lstat(entry.constData(), &status) != 0)
            return failed(error, QStringLiteral("%1: %2").arg(QFile::decodeName(entry), systemError()));
        if (S_ISLNK(status.st_mode))
            continue;
        if (!change(entry, status, error))
            return false;
    }
    if (walkError)
        return failed(error, QStringLiteral("%1: %2").arg(path, QString::fromStdString(walkError.message())));
    return true;
}

bool setMode(const QByteArray &path, const struct stat &status, mode_t mode, QString *error)
{
    // Comparing all twelve bits, setuid, setgid and sticky included, means a 04755 file still gets
    // chmod to 0755.
    if ((status.st_mode & 07777) == mode)
        return true;
    if (::chmod(path.constData(), mode) != 0)
        return failed(error, QStringLiteral("%1: %2").arg(QFile::decodeName(path), systemError()));
    return true;
}

} // namespace

mode_t installedMode(mode_t mode, bool folder)
{
    // Worked example: 04775 becomes 0755 after the mask, and stays 0755 after adding owner read
    // and write; a folder at 0444 becomes 0644, then 0744 with owner execute.
    mode &= 0777 & ~(S_IWGRP | S_IWOTH);
    mode |= S_IRUSR | S_IWUSR;
    if (folder)
        mode |= S_IXUSR;
    return mode;
}

bool makeInstallable(const QString &path, QString *error)
{
    return walk(
        path,
        [](const QByteArray &entry, const struct stat &status, QString *reason) {
            // Sockets, pipes and devices keep their mode.
            if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
                return true;
            return setMode(entry, status, installedMode(status.st_mode, S_ISDIR(status.st_mode)), reason);
        },
        error);
}

bool makeRemovable(const QString &path, QString *error)
{
    struct stat status {};
    // A missing path leaves nothing to make removable; any other lstat failure goes on to walk,
    // which reports it.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 && errno == ENOENT)
        return true;
    return walk(
        path,
        [](const QByteArray &entry, const struct stat &status, QString *reason) {
            if (!S_ISDIR(status.st_mode))
                return true;
            // Other bits stay, so a folder at 0555 becomes 0755.
            return setMode(entry, status, (status.st_mode & 07777) | S_IRWXU, reason);
        },
        error);
}

} // namespace FileModes

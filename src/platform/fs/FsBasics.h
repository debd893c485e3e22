#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>
#include <filesystem>

// The small pieces every file-system step of the launcher needs: paths
// between Qt and the system in the system's own bytes, the question whether
// anything stands at a path, and the reasons told when a step fails.
namespace FsBasics {

inline std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

inline QString fromNative(const std::filesystem::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// Any kind of item, a dangling link included.
inline bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The system's words for `code` (by default the last error).
inline QString systemError(int code = errno)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Puts `reason` into `error` when there is one, and says false.
inline bool failed(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace FsBasics

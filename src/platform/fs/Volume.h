#pragma once

#include <QString>

// What the launcher needs to know of the volume a path lies on: how it
// compares names, and how much room is left on it.
namespace Volume {

// What the launcher always leaves free on a volume: a download or an
// unpacking that would eat into it is refused, so that neither the launcher
// nor the rest of the system is left with a full disk.
inline constexpr qint64 kReserveBytes = 64 * 1024 * 1024;

// How the volume that holds `path` compares names: letter case ignored on
// macOS's usual volumes, respected elsewhere.
Qt::CaseSensitivity nameCase(const QString &path);

// Whether `path` is `folder` or lies below it, both as the same kind of path
// (cleaned, or both resolved), names compared as the volume does.
bool isInside(const QString &path, const QString &folder);

// The bytes that the launcher may still write on the volume that holds
// `path`, or -1 when the system cannot tell.
qint64 freeBytes(const QString &path);

// Whether `bytes` more can be written on the volume that holds `path` and
// still leave the reserve free. True when the system cannot tell.
bool hasRoomFor(const QString &path, qint64 bytes);

// Whether writing into `folder` (which need not exist yet) writes inside
// `resolvedRoot`: its nearest existing level, every link on the way resolved,
// lies inside the root. A link to elsewhere on the way would carry every file
// written below it out of the tree.
bool folderResolvesInside(const QString &folder, const QString &resolvedRoot);

// A folder by its real place on the disk, where it has one; otherwise as it
// is written, cleaned.
QString resolvedFolder(const QString &folder);

enum class Item { Missing, PlainFile, Other };
// What lies at `path`: nothing; a plain file whose real place (every link on
// the way resolved) is inside `resolvedRoot`; or anything else (a folder, a
// device, a pipe, a link that leads out of the tree or nowhere). Only a
// plain file is ever read whole: reading a pipe or a device never ends.
Item itemInside(const QString &path, const QString &resolvedRoot);

} // namespace Volume

#pragma once

#include <QString>

// What the launcher needs to know of the volume a path lies on: how it
// compares names, and how much room is left on it.
namespace Volume {

// What the launcher always leaves free on a volume: a download or an
// unpacking that would eat into it is refused, so that neither the launcher
// nor the rest of the system is left with a full disk.
inline constexpr qint64 kReserveBytes = 64 * 1024 * 1024;

// How a volume tells two names apart.
struct Names {
    Qt::CaseSensitivity letterCase = Qt::CaseSensitive;
    // Names written in other Unicode normalisation forms ("e" with a
    // combining accent and the accented letter) are one name.
    bool normalisationIgnored = false;

    // The same text for exactly the names the volume takes as one; a "/"
    // stays where it is, so that a key of a path is the path of its keys.
    QString key(const QString &name) const;
};

// How the volume that holds `path` compares names: on macOS's volumes
// normalisation is ignored, and letter case too on the usual ones; elsewhere
// both are respected.
Names names(const QString &path);

// Whether `path` is `folder` or lies below it, both as the same kind of path
// (cleaned, or both resolved), names compared as the volume that holds
// `folder` does, or as `names` says.
bool isInside(const QString &path, const QString &folder);
bool isInside(const QString &path, const QString &folder, const Names &names);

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

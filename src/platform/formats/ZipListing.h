#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One entry of a zip archive as its central directory declares it, which is
// what the system's unzip tool acts on.
struct ZipEntry {
    // The central directory's name, byte for byte.
    QByteArray name;
    // The Info-ZIP Unicode Path extra field's name, empty when absent. Kept
    // only when unzip unpacks it in place of `name`: version 1 and the CRC
    // of `name` it carries matches. Outside a UTF-8 locale unzip writes its
    // non-ASCII characters as "#Uxxxx".
    QByteArray unicodeName;
    // The declared uncompressed size, Zip64 extra field honoured.
    quint64 unpackedSize = 0;
    // Made on a host whose Unix mode bits unzip restores (Unix, and VMS,
    // Atari, BeOS, AtheOS too) with the mode of a symbolic link. A name
    // ending in '/' may carry it as well; unzip makes that a folder.
    bool isLink = false;
    // The name unzip unpacks (`unicodeName` when there is one) ends with
    // '/': unzip makes a folder of that entry and of no other, whatever its
    // mode says.
    bool isDirectory = false;
};

// Reads the listing of an archive in-process, so that the names judged are
// the bytes unzip will unpack, not its printable rendering of them.
namespace ZipListing {

// Archives with a larger central directory are not read: a release archive's
// is a few MiB at most, and the directory is held in memory whole.
constexpr qint64 kMaxCentralDirectorySize = 64 * 1024 * 1024;

// The entries in central-directory order, or nullopt (with a reason in
// `error`) when the file is no zip archive this reader can read. Archives
// spanning several disks, whose central directory does not end right where
// the end records begin, whose records contradict each other, or that hold
// anything before the first entry's local header are not read: unzip might
// find another listing in them than this one. `unreadable` tells a file that
// could not be opened or read, whatever its bytes, from one that was read
// and is no such archive.
std::optional<QList<ZipEntry>> read(const QString &archivePath, QString *error = nullptr,
                                    bool *unreadable = nullptr);

} // namespace ZipListing

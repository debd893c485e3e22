#pragma once

#include <QString>

#include <sys/types.h>

// The permissions of what the launcher installs and removes. An archive
// carries its own modes, and an installed tree may hold read-only folders:
// what the launcher puts in place must never be writable by others, never
// run as someone else, and always stay replaceable by the next update.
namespace FileModes {

// The mode an installed file or folder gets: no write permission for group
// and others, no setuid, setgid or sticky bit; the owner may read and write
// it (and enter it, for a folder). Execute permissions stay as they are.
mode_t installedMode(mode_t mode, bool folder);

// Gives every file and folder at and below `path` its installed mode. Links
// are never followed and keep their own; false, with the reason, when a mode
// cannot be set.
bool makeInstallable(const QString &path, QString *error = nullptr);

// Gives the owner full access to every folder at and below `path`, from the
// top down and without following links, as "chmod -R u+rwx" would on
// folders: a read-only folder cannot have its entries removed.
bool makeRemovable(const QString &path, QString *error = nullptr);

} // namespace FileModes

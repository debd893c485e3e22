#pragma once

#include "platform/run/CommandRunner.h"

#include <QString>

// The launcher's commands at the system boundary. Each reports whether its
// command ended with exit status 0; paths reach the tools as single arguments.
namespace ShellUtils {

bool mkdir(const QString &path);
bool rmdir(const QString &path);
// Unpacks the archive into `receivingFolder`, which its caller made fresh;
// the archive stays. A stop check that turns true ends the unpacker at once.
bool unzip(const QString &archivePath, const QString &receivingFolder,
           const CommandRunner::StopCheck &stopCheck = {});
// What unzip's test of an archive, which writes nothing, says of its bytes.
enum class ArchiveTest {
    Sound,
    // Its own bytes fail: a checksum, a compressed stream, its structure, or
    // a method or an encryption that unzip cannot undo.
    Faulty,
    // Nothing of the archive: the test did not run to its end, or ended on
    // a fault of the system (memory, a file gone).
    Undecided,
};
ArchiveTest testArchive(const QString &archivePath, const CommandRunner::StopCheck &stopCheck = {});
// Adds execute permission to every entry of an application bundle's
// Contents/MacOS folder, in-process and without following links; true for
// anything that is not a bundle.
bool executable(const QString &path);
bool move(const QString &source, const QString &destination);
bool ping();
void runApplication(const QString &path);

// The host that the connectivity test pings.
inline constexpr const char *kConnectivityHost = "a.root-servers.net";

} // namespace ShellUtils

#pragma once

#include "platform/fs/WholeFile.h"

#include <QLatin1StringView>
#include <QString>

// The one place that says which names in the updates folder and the install
// tree are the launcher's own, and which files are never installed. The
// check, the downloads, the install worker and the archive's judgement all
// ask here.
namespace UpdatesFolder {

// The bookkeeping files, directly in the updates folder.
inline constexpr QLatin1StringView kRemoteListName{"remote.xml"};
inline constexpr QLatin1StringView kLocalListName{"local.xml"};
inline constexpr QLatin1StringView kLocalBuildName{"build.txt"};

// Every other name of the launcher's own in the updates folder starts with
// this; a server path never names one.
inline constexpr QLatin1StringView kOwnPrefix{".kolvistart-"};
// The swap of an installed item in progress: what to complete or undo when
// a run ended in the middle of it.
inline constexpr QLatin1StringView kSwapRecordName{".kolvistart-swap"};
// The archives the install refused, with the digest they were refused at.
inline constexpr QLatin1StringView kRefusedRecordName{".kolvistart-refused"};
// Where an archive is unpacked and judged before anything of it is installed.
inline constexpr QLatin1StringView kStagingFolderName{".kolvistart-unpacking"};
// A download, like every whole-file write, is written beside its destination
// under the destination's name with this ending, and renamed into place only
// once it is whole.
using WholeFile::kPartialSuffix;

// An installed item waits under its own name with this ending while the
// item that replaces it is moved in.
inline constexpr QLatin1StringView kBackupEnding{".bkp"};
// A download with this ending is an archive: its item is unpacked and
// swapped in whole.
inline constexpr QLatin1StringView kArchiveEnding{".zip"};
// An item with this ending is an application bundle: a folder whose tools
// are made executable.
inline constexpr QLatin1StringView kBundleEnding{".app"};

// Whether the path (or name) ends in ".zip", letter case ignored.
bool isArchive(const QString &path);
// The archive's item: its path without ".zip".
QString itemOf(const QString &archivePath);

// Names that may lie in the updates folder but never belong in the install
// tree, at any depth: the bookkeeping files, the launcher's own archive, the
// folder settings that macOS writes, the component archive.
bool isNeverInstalled(const QString &name);

// Whether a path relative to the updates folder names one of the launcher's
// own files there, or lies below one: a bookkeeping file, a record,
// the staging folder, a partial download, or a backup name at any level.
bool isLaunchersOwn(const QString &relativePath);

// The one spelling of a path that the name mapping gave: its "." levels and
// its empty ones (a doubled or leading "/") dropped, as the file system drops
// them, so that a file is looked up, downloaded, installed and recorded under
// the name the updates folder will give it. The last level stays as it is:
// a path that ends in "/" or "." names no file either way. ".." levels stay,
// to be refused.
QString oneSpelling(const QString &mappedPath);

// Whether a relative path in its one spelling names a file that may be
// downloaded below the updates folder and installed below the install
// folder: not empty, not absolute, no empty, "." or ".." level, and none of
// the launcher's own names.
bool isSafeLocalPath(const QString &relativePath);

} // namespace UpdatesFolder

#pragma once

#include <QFileInfo>
#include <QMap>
#include <QString>

#include <optional>

class DockTile;
class QPixmap;

// Helpers for the install tree: the install folder, the updates folder, the
// main program's bundle and the splash window.
namespace AppUtils {

QString getAppPath();
std::optional<QFileInfo> getMainProgramFile();
void CloseSplash();
QFileInfo getUpdatesPath();

// Tests run from a build tree: they point the install folder elsewhere by
// naming the folder the executable would lie in (…/X.app/Contents/MacOS).
void setExecutableDirForTesting(const QString &folder);

// ---- Install-tree lookups, Dock badge ----
QString mapRemote2LocalFileName(const QString &serverPath);
std::optional<QFileInfo> findLocalFileFromRemoteName(const QString &serverPath);
std::optional<QMap<QString, QString>> getFileInfoFromLocalList(const QString &serverPath);
QString getBuildFromLocalFile();
QString getBuildFromRemoteFile();
void BuildBadge();
// Draws `picture` at one and a half times its size into the tile's top-right
// corner and refreshes the tile; a null picture is an unexpected error.
void BuildBadge(DockTile &tile, const QPixmap &picture);

} // namespace AppUtils

#pragma once

#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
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

// The name mapping for one target value, its pattern built once: a walk over
// a whole file list maps every entry, and off the main thread it must not
// read App. A target that makes an invalid pattern is an unexpected error
// when a path is mapped, as with the function above.
class NameMapping {
public:
    explicit NameMapping(const QString &target);
    QString map(const QString &serverPath) const;
    const QString &target() const { return m_target; }

private:
    QString m_target;
    QRegularExpression m_platformLevel;
};
std::optional<QFileInfo> findLocalFileFromRemoteName(const QString &serverPath);
std::optional<QMap<QString, QString>> getFileInfoFromLocalList(const QString &serverPath);
QString getBuildFromLocalFile();
QString getBuildFromRemoteFile();
void BuildBadge();
// Draws `picture` at one and a half times its size into the tile's top-right
// corner and refreshes the tile; a null picture is an unexpected error.
void BuildBadge(DockTile &tile, const QPixmap &picture);

} // namespace AppUtils

#pragma once

#include "core/FileList.h"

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
// The updates folder, made when it is missing; a folder that cannot be made
// ends the run with its message.
QFileInfo getUpdatesPath();
// Where the updates folder lies, whether or not it exists.
QString updatesFolderPath();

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
    // The target of start.xml; only on the main thread.
    static NameMapping fromApp();
    // The local path in its one spelling (UpdatesFolder::oneSpelling).
    QString map(const QString &serverPath) const;

private:
    QString m_target;
    QRegularExpression m_platformLevel;
};

// The local side of the listed files, for a whole walk over a file list: made
// once from the install tree's places, since a check runs off the main thread
// and must not read App. The two lookups after it make one from App per call.
class LocalFiles {
public:
    struct Places {
        // <env><target> of start.xml: the platform folder the lists use.
        QString target;
        QString updatesPath;
        QString installPath;
        QString localListPath;
    };
    // Where the local copy of a listed file lies.
    struct Copy {
        enum class Where {
            // The name maps to no file inside the install tree: nothing there
            // is ever read for it (the updates folder itself, a bookkeeping
            // file, a path that climbs out).
            NoPlace,
            Missing,
            // A download that is not installed yet wins over the installed copy.
            Updates,
            Install,
        };
        Where where = Where::Missing;
        QString path;
        // Where the name mapping puts the file, relative to either tree;
        // empty for NoPlace.
        QString local;
        // A plain file that really lies inside its tree, the only kind of
        // copy ever read: a folder, a device or a link that leads elsewhere
        // is never taken for the listed file.
        bool readable = false;
    };

    explicit LocalFiles(Places places);
    // The places the update window has set in App.
    static LocalFiles fromApp();

    Copy findLocalFile(const QString &serverPath) const;
    // The record of the first entry of the local list with this name (letter
    // case ignored), or none. The list is read once, when first asked.
    const QMap<QString, QString> *fileInfo(const QString &serverPath);

private:
    Places m_places;
    NameMapping m_mapping;
    // The two trees by their real places.
    QString m_resolvedUpdatesPath;
    QString m_resolvedInstallPath;
    std::optional<FileList::Index> m_localList;
};

// The existing local copy of a listed file, of any kind, or none.
std::optional<QFileInfo> findLocalFileFromRemoteName(const QString &serverPath);
std::optional<QMap<QString, QString>> getFileInfoFromLocalList(const QString &serverPath);
QString getBuildFromLocalFile();
QString getBuildFromRemoteFile();
void BuildBadge();
// Draws `picture` at one and a half times its size into the tile's top-right
// corner and refreshes the tile; a null picture is an unexpected error.
void BuildBadge(DockTile &tile, const QPixmap &picture);

} // namespace AppUtils

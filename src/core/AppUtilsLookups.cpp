// The install-tree lookups of AppUtils: where a listed file lies locally,
// what the local file list records for it, the installed and remote builds,
// and the Dock badge.
#include "core/AppUtils.h"
#include "core/UpdatesFolder.h"

#include "core/App.h"
#include "core/Pictures.h"
#include "platform/run/DebugLog.h"
#include "platform/ui/DockTile.h"
#include "platform/run/UnexpectedError.h"
#include "platform/fs/Volume.h"

#include <QFile>
#include <QRegularExpression>
#include <tuple>

namespace {

// Applied to width and height separately, and each product is cut toward zero by the int
// conversion.
constexpr double kBadgeScale = 1.5;

// The App fields were made before their files, so existence is asked afresh.
bool existsNow(const QFileInfo &item)
{
    return QFileInfo::exists(item.absoluteFilePath());
}

} // namespace

namespace AppUtils {

QString mapRemote2LocalFileName(const QString &serverPath)
{
    // Reads the target from App on every call and builds a new pattern each time; walks over many
    // entries keep one NameMapping instead.
    return NameMapping::fromApp().map(serverPath);
}

// The target is part of the pattern on purpose: the configuration may use
// pattern syntax in it.
NameMapping::NameMapping(const QString &target)
    : m_target(target)
    , m_platformLevel(QStringLiteral(".*/([^/]*)") + target + QLatin1Char('/'),
                      QRegularExpression::CaseInsensitiveOption)
{
}

NameMapping NameMapping::fromApp()
{
    return NameMapping(App::instance().configuration().text(QStringLiteral("env"), QStringLiteral("target")));
}

QString NameMapping::map(const QString &serverPath) const
{
    // Returns before the validity check, so a path containing "obsolete" in any letter case maps
    // to an empty name even when the target makes an invalid pattern.
    if (serverPath.contains(QStringLiteral("obsolete"), Qt::CaseInsensitive))
        return {};
    if (!m_platformLevel.isValid())
        throw UnexpectedError(QStringLiteral("The target \"%1\" makes an invalid name pattern: %2")
                                  .arg(m_target, m_platformLevel.errorString()));

    QString local = serverPath;
    const QRegularExpressionMatch match = m_platformLevel.match(local);
    if (match.hasMatch())
        local.remove(match.capturedStart(), match.capturedLength());
    // Every "_osx_/" left anywhere in the path is dropped, in any letter case, so "a/_OSX_/b"
    // becomes "a/b".
    local.remove(QStringLiteral("_osx_/"), Qt::CaseInsensitive);
    return UpdatesFolder::oneSpelling(local);
}

// m_places is declared first, so it is filled before m_mapping and the resolved paths read it.
// Reordering the fields would make them read a moved-from Places.
LocalFiles::LocalFiles(Places places)
    : m_places(std::move(places))
    , m_mapping(m_places.target)
    , m_resolvedUpdatesPath(Volume::resolvedFolder(m_places.updatesPath))
    , m_resolvedInstallPath(Volume::resolvedFolder(m_places.installPath))
{
}

LocalFiles LocalFiles::fromApp()
{
    const App &app = App::instance();
    // Brace order follows Places: target, then updates folder, install folder and local list path.
    return LocalFiles({app.configuration().text(QStringLiteral("env"), QStringLiteral("target")),
                       app.paths().workPath().absoluteFilePath(), getAppPath(),
                       app.paths().fileLocalList().absoluteFilePath()});
}

LocalFiles::Copy LocalFiles::findLocalFile(const QString &serverPath) const
{
    const QString local = m_mapping.map(serverPath);
    if (!UpdatesFolder::isSafeLocalPath(local))
        return {Copy::Where::NoPlace, {}, {}, false};
    // The updates tree is tried before the install tree. The first tree holding anything under
    // that name wins, even a folder: an Other there returns unreadable and the install copy is
    // never looked at.
    for (const auto &[where, tree, resolvedTree] :
         {std::tuple(Copy::Where::Updates, m_places.updatesPath, m_resolvedUpdatesPath),
          std::tuple(Copy::Where::Install, m_places.installPath, m_resolvedInstallPath)}) {
        const QString path = tree + QLatin1Char('/') + local;
        // The path is built on the tree as given but checked against its resolved form, so a link
        // leading out of the tree is not taken as a plain file.
        switch (Volume::itemInside(path, resolvedTree)) {
        case Volume::Item::PlainFile:
            return {where, path, local, true};
        case Volume::Item::Other:
            return {where, path, local, false};
        case Volume::Item::Missing:
            break;
        }
    }
    // The mapped name is kept even when neither tree has the file, so callers still learn where it
    // would go.
    return {Copy::Where::Missing, {}, local, false};
}

const QMap<QString, QString> *LocalFiles::fileInfo(const QString &serverPath)
{
    // Loaded only on the first call. A missing or unparsable list stays an empty index and is not
    // read again.
    if (!m_localList)
        m_localList = FileList::Index::load(m_places.localListPath);
    return m_localList->find(serverPath);
}

std::optional<QFileInfo> findLocalFileFromRemoteName(const QString &serverPath)
{
    const LocalFiles::Copy copy = LocalFiles::fromApp().findLocalFile(serverPath);
    // An Other copy, such as a folder, is still returned here; only NoPlace and Missing give none.
    if (copy.where == LocalFiles::Copy::Where::Updates || copy.where == LocalFiles::Copy::Where::Install)
        return QFileInfo(copy.path);
    return std::nullopt;
}

std::optional<QMap<QString, QString>> getFileInfoFromLocalList(const QString &serverPath)
{
    LocalFiles files = LocalFiles::fromApp();
    // The record is copied out while `files`, which owns the index it points into, is still alive.
    if (const QMap<QString, QString> *record = files.fileInfo(serverPath))
        return *record;
    return std::nullopt;
}

QString getBuildFromLocalFile()
{
    const QFileInfo &buildFile = App::instance().paths().fileLocalBuild();
    // A missing file, one that cannot be opened and a read error all give an empty string, the
    // same as an empty file. The content is returned untrimmed.
    if (!existsNow(buildFile))
        return {};
    QFile file(buildFile.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {};
    return QString::fromUtf8(content);
}

QString getBuildFromRemoteFile()
{
    const QFileInfo &remoteList = App::instance().paths().fileRemoteList();
    return FileList::readBuild(remoteList.absoluteFilePath());
}

void BuildBadge()
{
    const bool updating = App::instance().updateMode() == App::UpdateMode::Update;
    // Any mode other than Update shows the install picture.
    BuildBadge(DockTile::application(), updating ? Pictures::ico_update() : Pictures::ico_install());
}

void BuildBadge(DockTile &tile, const QPixmap &picture)
{
    if (picture.isNull())
        throw UnexpectedError(QStringLiteral("The Dock badge picture cannot be opened"));
    // A 32×32 picture makes a 48×48 badge at x = tile width − 48, y = 0; a 33-pixel side gives 49.
    const int badgeWidth = int(picture.width() * kBadgeScale);
    const int badgeHeight = int(picture.height() * kBadgeScale);
    tile.drawPicture(picture, QRect(tile.width() - badgeWidth, 0, badgeWidth, badgeHeight));
    tile.refresh();
}

} // namespace AppUtils

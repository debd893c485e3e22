// The install-tree lookups of AppUtils: where a listed file lies locally,
// what the local file list records for it, the installed and remote builds,
// and the Dock badge.
#include "core/AppUtils.h"

#include "core/App.h"
#include "core/Pictures.h"
#include "platform/DebugLog.h"
#include "platform/DockTile.h"
#include "platform/UnexpectedError.h"
#include "core/FileList.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace {

constexpr double kBadgeScale = 1.5;

// The App fields are set by the update window before any lookup runs.
const QFileInfo &requiredAppField(const std::optional<QFileInfo> &field, const char *name)
{
    if (!field)
        throw UnexpectedError(QStringLiteral("App.%1 is not set").arg(QLatin1String(name)));
    return *field;
}

// The App fields were made before their files, so existence is asked afresh.
bool existsNow(const QFileInfo &item)
{
    return QFileInfo::exists(item.absoluteFilePath());
}

std::optional<QFileInfo> existingItem(const QString &path)
{
    const QFileInfo item(path);
    if (item.exists())
        return item;
    return std::nullopt;
}

} // namespace

namespace AppUtils {

QString mapRemote2LocalFileName(const QString &serverPath)
{
    const QString target = App::instance().configuration().text(QStringLiteral("env"), QStringLiteral("target"));
    // Compiling the pattern costs far more than mapping one name, and the
    // download phase maps every entry: one compiled pattern per thread, made
    // anew only when the target changes.
    thread_local std::optional<NameMapping> mapping;
    if (!mapping || mapping->target() != target)
        mapping.emplace(target);
    return mapping->map(serverPath);
}

// The target is part of the pattern on purpose: the configuration may use
// pattern syntax in it.
NameMapping::NameMapping(const QString &target)
    : m_target(target)
    , m_platformLevel(QStringLiteral(".*/([^/]*)") + target + QLatin1Char('/'),
                      QRegularExpression::CaseInsensitiveOption)
{
}

QString NameMapping::map(const QString &serverPath) const
{
    if (serverPath.contains(QStringLiteral("obsolete"), Qt::CaseInsensitive))
        return {};
    if (!m_platformLevel.isValid())
        throw UnexpectedError(QStringLiteral("The target \"%1\" makes an invalid name pattern: %2")
                                  .arg(m_target, m_platformLevel.errorString()));

    QString local = serverPath;
    const QRegularExpressionMatch match = m_platformLevel.match(local);
    if (match.hasMatch())
        local.remove(match.capturedStart(), match.capturedLength());
    local.remove(QStringLiteral("_osx_/"), Qt::CaseInsensitive);
    return local;
}

std::optional<QFileInfo> findLocalFileFromRemoteName(const QString &serverPath)
{
    const QString local = mapRemote2LocalFileName(serverPath);
    const QFileInfo &updates = requiredAppField(App::instance().workPath, "workPath");
    // A download that is not installed yet wins over the installed copy.
    if (auto pending = existingItem(updates.absoluteFilePath() + QLatin1Char('/') + local))
        return pending;
    return existingItem(getAppPath() + QLatin1Char('/') + local);
}

std::optional<QMap<QString, QString>> getFileInfoFromLocalList(const QString &serverPath)
{
    const std::optional<QFileInfo> &localList = App::instance().fileLocalList;
    if (!localList || !existsNow(*localList))
        return std::nullopt;

    const FileList::Document list = FileList::Document::load(localList->absoluteFilePath());
    for (int i = 0; i < list.count(); ++i) {
        const FileList::Entry entry = list.entry(i);
        if (!entry.has(FileList::kName))
            DebugLog::write(entry.tag());
        else if (entry.name().compare(serverPath, Qt::CaseInsensitive) == 0)
            return entry.fields();
        QThread::yieldCurrentThread();
    }
    return std::nullopt;
}

QString getBuildFromLocalFile()
{
    const QFileInfo &buildFile = requiredAppField(App::instance().fileLocalBuild, "fileLocalBuild");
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
    const QFileInfo &remoteList = requiredAppField(App::instance().fileRemoteList, "fileRemoteList");
    return FileList::Document::load(remoteList.absoluteFilePath()).build();
}

void BuildBadge()
{
    const bool updating = App::instance().updateMode.compare(QStringLiteral("update"), Qt::CaseInsensitive) == 0;
    BuildBadge(DockTile::application(), updating ? Pictures::ico_update() : Pictures::ico_install());
}

void BuildBadge(DockTile &tile, const QPixmap &picture)
{
    if (picture.isNull())
        throw UnexpectedError(QStringLiteral("The Dock badge picture cannot be opened"));
    const int badgeWidth = int(picture.width() * kBadgeScale);
    const int badgeHeight = int(picture.height() * kBadgeScale);
    tile.drawPicture(picture, QRect(tile.width() - badgeWidth, 0, badgeWidth, badgeHeight));
    tile.refresh();
}

} // namespace AppUtils

#include "updater/StagedArchive.h"

#include "platform/fs/FsBasics.h"
#include "core/ShellUtils.h"
#include "core/UpdatesFolder.h"
#include "platform/run/DebugLog.h"
#include "platform/fs/FileModes.h"
#include "platform/run/UnexpectedError.h"
#include "platform/fs/Volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace {

// How many staged entries are judged between two looks at the stop check.
constexpr int kEntriesPerStopCheck = 256;
// Links followed on the way of one link before it counts as a loop, as the
// system counts them.
constexpr int kMaxLinksFollowed = 40;

using FsBasics::nativePath;
using FsBasics::fromNative;

// What the unpacker would do with the name that makes it write elsewhere than
// the name says, or outside the folder it unpacks into.
std::optional<QString> nameRefusal(const QByteArray &name)
{
    if (name.isEmpty())
        return QStringLiteral("an entry has no name");
    for (const char c : name) {
        // The unpacker shows a control character as "^A" and writes the name
        // without it: the name judged would not be the name unpacked.
        if ((c >= 0 && c < 0x20) || c == 0x7f)
            return QStringLiteral("a name holds a control character");
    }
    // Taken as a level separator by the unpacker for archives made elsewhere.
    if (name.contains('\\'))
        return QStringLiteral("a name holds a backslash");
    if (name.startsWith('/'))
        return QStringLiteral("a name is absolute");
    if (name.split('/').contains(QByteArray("..")))
        return QStringLiteral("a name climbs out with \"..\"");
    return std::nullopt;
}

// The name an entry is unpacked under, as the volume compares names: the
// name of the Unicode field where there is one, without a folder's "/".
QString unpackedKey(const ZipEntry &entry, const Volume::Names &names)
{
    QByteArray name = entry.unicodeName.isEmpty() ? entry.name : entry.unicodeName;
    while (name.endsWith('/'))
        name.chop(1);
    return names.key(QString::fromUtf8(name));
}

QString rawLinkTarget(const QString &link)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(nativePath(link), error);
    return error ? QString() : fromNative(target);
}

} // namespace

StagedArchive::StagedArchive(QString archivePath, QString stagingFolder, CommandRunner::StopCheck stopCheck)
    : m_archivePath(std::move(archivePath))
    , m_staging(std::move(stagingFolder))
    , m_stopCheck(std::move(stopCheck))
{
    const QString name = QFileInfo(m_archivePath).fileName();
    m_item = m_staging + QLatin1Char('/') + UpdatesFolder::itemOf(name);
}

StagedArchive::~StagedArchive()
{
    removeStaging(m_staging);
}

void StagedArchive::removeStaging(const QString &stagingFolder)
{
    // An archive may pack read-only folders: their entries could not go.
    QString reason;
    if (!FileModes::makeRemovable(stagingFolder, &reason))
        DebugLog::write(QStringLiteral("Cannot make %1 removable: %2").arg(stagingFolder, reason));
    std::error_code error;
    std::filesystem::remove_all(nativePath(stagingFolder), error);
    if (error)
        DebugLog::write(
            QStringLiteral("Cannot remove %1: %2").arg(stagingFolder, QString::fromStdString(error.message())));
}

std::optional<QString> StagedArchive::listingRefusal(const QList<ZipEntry> &entries, qint64 freeBytes,
                                                     const Volume::Names &names)
{
    QSet<QString> seen;
    QSet<QString> links;
    quint64 declared = 0;
    for (const ZipEntry &entry : entries) {
        // The unpacker takes the Unicode field's name where there is one:
        // both are judged.
        for (const QByteArray *name : {&entry.name, &entry.unicodeName}) {
            if (name == &entry.unicodeName && name->isEmpty())
                continue;
            if (const auto refusal = nameRefusal(*name))
                return *refusal + QStringLiteral(": ") + QString::fromLatin1(name->toPercentEncoding("/"));
        }
        const QString key = unpackedKey(entry, names);
        if (seen.contains(key))
            return QStringLiteral("a name appears twice: ") + key;
        seen.insert(key);
        if (entry.isLink)
            links.insert(key);
        declared = entry.unpackedSize > ~quint64(0) - declared ? ~quint64(0) : declared + entry.unpackedSize;
    }
    // A file packed below a link would be written wherever the link leads.
    for (const QString &key : std::as_const(seen)) {
        for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash > 0;
             slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
            if (links.contains(key.left(slash)))
                return QStringLiteral("a name lies below a link: ") + key;
        }
    }
    if (freeBytes >= 0
        && declared > quint64(std::max<qint64>(0, freeBytes - Volume::kReserveBytes - kRoomBeyondDeclared)))
        return QStringLiteral("it declares %1 bytes unpacked, more than the disk can take").arg(declared);
    return std::nullopt;
}

bool StagedArchive::unpack()
{
    const auto refuse = [this](const QString &reason) {
        DebugLog::write(QStringLiteral("Archive %1 refused: %2").arg(m_archivePath, reason));
        return false;
    };
    if (QFileInfo(m_item).fileName().isEmpty())
        return refuse(QStringLiteral("its name holds no item"));
    QString error;
    const std::optional<QList<ZipEntry>> entries = ZipListing::read(m_archivePath, &error);
    if (!entries)
        return refuse(error);
    const QString updates = QFileInfo(m_staging).path();
    m_names = Volume::names(updates);
    if (const auto refusal = listingRefusal(*entries, Volume::freeBytes(updates), m_names))
        return refuse(*refusal);
    throwIfStopped();

    removeStaging(m_staging);
    if (QFileInfo::exists(m_staging) || !QDir().mkpath(m_staging))
        return refuse(QStringLiteral("no empty staging folder at ") + m_staging);
    // What an archive declares may be less than what it unpacks to: the
    // unpacker is ended while what it may write until the next look still
    // fits above the disk's reserve, and what it wrote goes with the staging
    // folder.
    bool diskFilling = false;
    const bool unpacked = ShellUtils::unzip(m_archivePath, m_staging, [&] {
        if (m_stopCheck && m_stopCheck())
            return true;
        diskFilling = !Volume::hasRoomFor(m_staging, kWrittenBetweenLooks);
        return diskFilling;
    });
    throwIfStopped();
    if (diskFilling)
        return refuse(QStringLiteral("it unpacks to more than the disk can take"));
    if (!unpacked)
        return refuse(QStringLiteral("the unpacker failed"));
    if (const auto refusal = stagedRefusal())
        return refuse(*refusal);
    return true;
}

std::optional<QString> StagedArchive::stagedRefusal() const
{
    struct stat item {};
    if (::lstat(QFile::encodeName(m_item).constData(), &item) != 0)
        return QStringLiteral("it does not hold its item");
    if (S_ISLNK(item.st_mode))
        return QStringLiteral("its item is a link");
    if (m_item.endsWith(UpdatesFolder::kBundleEnding, Qt::CaseInsensitive) && !S_ISDIR(item.st_mode))
        return QStringLiteral("its bundle is no folder");
    if (!S_ISDIR(item.st_mode) && !S_ISREG(item.st_mode))
        return QStringLiteral("its item is no file or folder");

    // What really arrived, not what the listing said: every entry of the
    // staging folder, links never followed.
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(nativePath(m_staging), error);
    int judged = 0;
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (++judged % kEntriesPerStopCheck == 0)
            throwIfStopped();
        const QString path = fromNative(walk->path());
        switch (walk->symlink_status(error).type()) {
        case std::filesystem::file_type::directory:
        case std::filesystem::file_type::regular:
            break;
        case std::filesystem::file_type::symlink:
            if (const auto refusal = linkRefusal(path))
                return refusal;
            break;
        default:
            if (!error)
                return QStringLiteral("it holds something that is no file, folder or link: ") + path;
        }
    }
    if (error)
        return QStringLiteral("what it unpacked cannot be read: ") + QString::fromStdString(error.message());
    return std::nullopt;
}

// A link must lead into the archive's own item at every step of its way:
// once installed, a step outside the item meets whatever lies beside the
// install tree, and a link that dangles here may lead there.
std::optional<QString> StagedArchive::linkRefusal(const QString &link) const
{
    const QString target = rawLinkTarget(link);
    const QString folder = QDir(m_staging).relativeFilePath(QFileInfo(link).path());
    const QStringList levels = folder == QLatin1String(".") ? QStringList() : folder.split(QLatin1Char('/'));
    if (target.isEmpty() || QDir::isAbsolutePath(target) || !leadsIntoItem(levels, target))
        return QStringLiteral("a link leads out of its item: ") + link + QStringLiteral(" -> ") + target;
    return std::nullopt;
}

// Walks `target` from the folder at `levels` below the staging folder one
// level at a time, as the system follows a path: a link met on the way is
// followed from where it lies, and a level that does not exist is taken as
// written. False as soon as a step leaves the item, and for a way that never
// ends.
bool StagedArchive::leadsIntoItem(QStringList levels, const QString &target) const
{
    // The levels still to walk, the next one last.
    QStringList ahead = target.split(QLatin1Char('/'));
    std::reverse(ahead.begin(), ahead.end());
    int linksFollowed = 0;
    while (!ahead.isEmpty()) {
        const QString level = ahead.takeLast();
        if (level.isEmpty() || level == QLatin1String("."))
            continue;
        if (level == QLatin1String("..")) {
            if (levels.isEmpty())
                return false;
            levels.removeLast();
        } else {
            levels.append(level);
            const QString path = m_staging + QLatin1Char('/') + levels.join(QLatin1Char('/'));
            if (QFileInfo(path).isSymLink()) {
                const QString next = rawLinkTarget(path);
                if (++linksFollowed > kMaxLinksFollowed || next.isEmpty() || QDir::isAbsolutePath(next))
                    return false;
                levels.removeLast();
                QStringList nextLevels = next.split(QLatin1Char('/'));
                std::reverse(nextLevels.begin(), nextLevels.end());
                ahead += nextLevels;
            }
        }
        if (!isInItem(levels))
            return false;
    }
    return isInItem(levels);
}

bool StagedArchive::isInItem(const QStringList &levels) const
{
    return !levels.isEmpty() && m_names.key(levels.first()) == m_names.key(QFileInfo(m_item).fileName());
}

void StagedArchive::throwIfStopped() const
{
    if (m_stopCheck && m_stopCheck())
        throw WorkerStopped{};
}

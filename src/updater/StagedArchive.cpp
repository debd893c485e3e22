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
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace {

// How many staged entries are judged between two looks at the stop check.
constexpr int kEntriesPerStopCheck = 256;
// Links the system follows in resolving one path, the first one included;
// one more and it gives up (ELOOP). <sys/param.h> says 20 on Linux, where the
// kernel follows 40.
#ifdef Q_OS_MACOS
constexpr int kMaxLinksFollowed = 32;
#else
constexpr int kMaxLinksFollowed = 40;
#endif

using FsBasics::nativePath;
using FsBasics::fromNative;

// Whether no volume takes `level` as one level of a name: Linux's take 255
// bytes, macOS's 255 characters. Where a volume might take it, the unpacker
// is left to try.
bool tooLongForAnyVolume(const QByteArray &level)
{
    constexpr qsizetype kMaxLevel = 255;
#ifdef Q_OS_MACOS
    return QString::fromUtf8(level).toUcs4().size() > kMaxLevel;
#else
    return level.size() > kMaxLevel;
#endif
}

// What in the name makes the unpacker write elsewhere than the name says,
// outside the folder it unpacks into, or nowhere at all.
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
    const QList<QByteArray> levels = name.split('/');
    if (levels.contains(QByteArray("..")))
        return QStringLiteral("a name climbs out with \"..\"");
    if (std::ranges::any_of(levels, tooLongForAnyVolume))
        return QStringLiteral("a name has a level longer than a volume takes");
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

// Empty, with the reason in `unreadable`, when the link cannot be read.
QString rawLinkTarget(const QString &link, QString *unreadable)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(nativePath(link), error);
    if (error)
        *unreadable = link + QStringLiteral(": ") + QString::fromStdString(error.message());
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

std::optional<QString> StagedArchive::listingRefusal(const QList<ZipEntry> &entries, const Volume::Names &names)
{
    QSet<QString> seen;
    QSet<QString> links;
    QSet<QString> files;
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
        else if (!entry.isDirectory)
            files.insert(key);
    }
    // A file packed below a link would be written wherever the link leads;
    // below a file, nowhere.
    for (const QString &key : std::as_const(seen)) {
        for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash > 0;
             slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
            if (links.contains(key.left(slash)))
                return QStringLiteral("a name lies below a link: ") + key;
            if (files.contains(key.left(slash)))
                return QStringLiteral("a name lies below a file: ") + key;
        }
    }
    return std::nullopt;
}

// Where it unpacks, each name below the staging folder must still be a path
// the system takes. One that is not fails to be written at every run, here,
// however sound the archive tests.
std::optional<QString> StagedArchive::pathTooLong(const QList<ZipEntry> &entries) const
{
    const qsizetype prefix = QFile::encodeName(m_staging).size() + 1;
    for (const ZipEntry &entry : entries) {
        for (const QByteArray *name : {&entry.name, &entry.unicodeName}) {
            if (prefix + name->size() >= PATH_MAX)
                return QStringLiteral("a name is too long for the place it unpacks to: ")
                       + QString::fromLatin1(name->left(64).toPercentEncoding("/")) + QStringLiteral("...");
        }
    }
    return std::nullopt;
}

quint64 StagedArchive::declaredBytes(const QList<ZipEntry> &entries)
{
    quint64 declared = 0;
    for (const ZipEntry &entry : entries)
        declared = entry.unpackedSize > ~quint64(0) - declared ? ~quint64(0) : declared + entry.unpackedSize;
    return declared;
}

std::optional<QString> StagedArchive::roomShortfall(const QList<ZipEntry> &entries, qint64 freeBytes)
{
    const quint64 declared = declaredBytes(entries);
    if (freeBytes >= 0
        && declared > quint64(std::max<qint64>(0, freeBytes - Volume::kReserveBytes - kRoomBeyondDeclared)))
        return QStringLiteral("it declares %1 bytes unpacked, more than the disk can take").arg(declared);
    return std::nullopt;
}

quint64 StagedArchive::stagedBytes() const
{
    quint64 bytes = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator walk(nativePath(m_staging), error), end; !error && walk != end;
         walk.increment(error)) {
        if (walk->symlink_status(error).type() == std::filesystem::file_type::regular)
            bytes += walk->file_size(error);
    }
    return bytes;
}

StagedArchive::Outcome StagedArchive::unpack()
{
    const std::optional<Failure> failure = unpackAndJudge();
    if (!failure)
        return Outcome::Unpacked;
    DebugLog::write(QStringLiteral("Archive %1 refused: %2").arg(m_archivePath, failure->reason));
    return failure->outcome;
}

std::optional<StagedArchive::Failure> StagedArchive::unpackAndJudge()
{
    if (QFileInfo(m_item).fileName().isEmpty())
        return refusal(QStringLiteral("its name holds no item"));
    QString error;
    bool unreadable = false;
    const std::optional<QList<ZipEntry>> entries = ZipListing::read(m_archivePath, &error, &unreadable);
    if (!entries)
        return unreadable ? diskFailure(QStringLiteral("it cannot be read: ") + error) : refusal(error);
    const QString updates = QFileInfo(m_staging).path();
    m_names = Volume::names(updates);
    // Its own faults first: those hold whatever the room.
    if (const auto refused = listingRefusal(*entries, m_names))
        return refusal(*refused);
    if (const auto tooLong = pathTooLong(*entries))
        return refusal(*tooLong);
    if (const auto shortfall = roomShortfall(*entries, Volume::freeBytes(updates)))
        return diskFailure(*shortfall);
    throwIfStopped();

    removeStaging(m_staging);
    if (QFileInfo::exists(m_staging) || !QDir().mkpath(m_staging))
        return diskFailure(QStringLiteral("no empty staging folder at ") + m_staging);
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
    if (diskFilling) {
        // Room was there for all it declares: one that wrote more lied about
        // its own size, and would fill the disk at every run.
        if (stagedBytes() > declaredBytes(*entries))
            return refusal(QStringLiteral("it unpacks to more than it declares"));
        return diskFailure(QStringLiteral("it unpacks to more than the disk can take"));
    }
    if (!unpacked)
        return unpackerFailure();
    // A folder packed so that not even its owner may enter it would hide
    // its entries from the judgement, and the run would take its owner's
    // modes for a failing disk, at every start. It is installed with the
    // owner's full access anyway.
    QString reason;
    if (!FileModes::makeRemovable(m_staging, &reason))
        return diskFailure(QStringLiteral("what it unpacked cannot be opened: ") + reason);
    return stagedFailure();
}

// The unpacker's status does not tell whose fault it was: unzip says 2 for a
// wrong checksum and for a folder it may not make. Its test reads and checks
// every entry and writes nothing: when the test passes, the writing failed.
// What the names alone would keep from being written was refused with the
// listing.
std::optional<StagedArchive::Failure> StagedArchive::unpackerFailure() const
{
    const ShellUtils::ArchiveTest test = ShellUtils::testArchive(m_archivePath, m_stopCheck);
    throwIfStopped();
    switch (test) {
    case ShellUtils::ArchiveTest::Faulty:
        return refusal(QStringLiteral("the unpacker failed"));
    case ShellUtils::ArchiveTest::Sound:
        return diskFailure(QStringLiteral("the unpacker failed to write what it tests sound"));
    case ShellUtils::ArchiveTest::Undecided:
        break;
    }
    return diskFailure(QStringLiteral("the unpacker failed, and its test told nothing of the archive"));
}

std::optional<StagedArchive::Failure> StagedArchive::stagedFailure() const
{
    struct stat item {};
    if (::lstat(QFile::encodeName(m_item).constData(), &item) != 0) {
        const int error = errno;
        if (error != ENOENT && error != ENOTDIR)
            return diskFailure(QStringLiteral("its item cannot be read: ") + FsBasics::systemError(error));
        return refusal(QStringLiteral("it does not hold its item"));
    }
    if (S_ISLNK(item.st_mode))
        return refusal(QStringLiteral("its item is a link"));
    if (m_item.endsWith(UpdatesFolder::kBundleEnding, Qt::CaseInsensitive) && !S_ISDIR(item.st_mode))
        return refusal(QStringLiteral("its bundle is no folder"));
    if (!S_ISDIR(item.st_mode) && !S_ISREG(item.st_mode))
        return refusal(QStringLiteral("its item is no file or folder"));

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
            if (auto failure = linkFailure(path))
                return failure;
            break;
        default:
            if (!error)
                return refusal(QStringLiteral("it holds something that is no file, folder or link: ") + path);
        }
    }
    if (error)
        return diskFailure(QStringLiteral("what it unpacked cannot be read: ")
                           + QString::fromStdString(error.message()));
    return std::nullopt;
}

// A link must lead into the archive's own item at every step of its way:
// once installed, a step outside the item meets whatever lies beside the
// install tree, and a link that dangles here may lead there.
std::optional<StagedArchive::Failure> StagedArchive::linkFailure(const QString &link) const
{
    QString unreadable;
    const QString target = rawLinkTarget(link, &unreadable);
    const QString folder = QDir(m_staging).relativeFilePath(QFileInfo(link).path());
    const QStringList levels = folder == QLatin1String(".") ? QStringList() : folder.split(QLatin1Char('/'));
    const bool inside = unreadable.isEmpty() && !target.isEmpty() && !QDir::isAbsolutePath(target)
                        && leadsIntoItem(levels, target, &unreadable);
    if (!unreadable.isEmpty())
        return diskFailure(QStringLiteral("a link it unpacked cannot be read: ") + unreadable);
    if (!inside)
        return refusal(QStringLiteral("a link leads out of its item: ") + link + QStringLiteral(" -> ") + target);
    return std::nullopt;
}

// Walks `target`, the target of a link in the folder at `levels` below the
// staging folder, one level at a time, as the system follows a path: a link
// met on the way is followed from where it lies, and a level that does not
// exist is taken as written. False as soon as a step leaves the item, and
// for a way that never ends or that the system would give up; false too,
// with the reason in `unreadable`, when a link on the way cannot be read.
bool StagedArchive::leadsIntoItem(QStringList levels, const QString &target, QString *unreadable) const
{
    // The levels still to walk, the next one last.
    QStringList ahead = target.split(QLatin1Char('/'));
    std::reverse(ahead.begin(), ahead.end());
    // The link whose target this is was the first one followed.
    int linksFollowed = 1;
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
                if (++linksFollowed > kMaxLinksFollowed)
                    return false;
                const QString next = rawLinkTarget(path, unreadable);
                if (next.isEmpty() || QDir::isAbsolutePath(next))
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

#include "core/ShellUtils.h"

#include "platform/run/CommandRunner.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>

#include <sys/stat.h>

namespace ShellUtils {

namespace {

using namespace std::chrono_literals;

// What each tool is given before it counts as hung. The file tools work on a
// local disk, but a large tree or a move across volumes takes its time.
constexpr auto kMkdirTimeLimit = 1min;
constexpr auto kFileToolTimeLimit = 10min;
constexpr auto kUnzipTimeLimit = 30min;
// One echo request: the answer, or the lack of one, is known in seconds,
// once the host's name is looked up, which on a slow network takes some too.
constexpr auto kPingTimeLimit = 15s;
// The system's open command returns once the program has been launched.
constexpr auto kOpenTimeLimit = 30s;

bool ran(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeLimit)
{
    return CommandRunner::run(program, arguments, timeLimit).succeeded();
}

} // namespace

bool mkdir(const QString &path)
{
    return ran(QStringLiteral("mkdir"), {QStringLiteral("-p"), QStringLiteral("--"), path}, kMkdirTimeLimit);
}

bool rmdir(const QString &path)
{
    return ran(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), path}, kFileToolTimeLimit);
}

bool unzip(const QString &archivePath, const QString &receivingFolder, const CommandRunner::StopCheck &stopCheck)
{
    return CommandRunner::run(QStringLiteral("unzip"), {archivePath, QStringLiteral("-d"), receivingFolder},
                              kUnzipTimeLimit, stopCheck)
        .succeeded();
}

ArchiveTest testArchive(const QString &archivePath, const CommandRunner::StopCheck &stopCheck)
{
    const CommandResult result =
        CommandRunner::run(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archivePath}, kUnzipTimeLimit, stopCheck);
    if (result.succeeded())
        return ArchiveTest::Sound;
    // unzip's statuses for a warning, a damaged archive, one that ends too
    // early, and a method or a password it cannot undo. The others tell of
    // memory, of a file not found or of a run that was ended.
    constexpr std::array kFaultsOfTheArchive{1, 2, 3, 51, 81, 82};
    if (result.started && std::ranges::find(kFaultsOfTheArchive, result.exitStatus) != kFaultsOfTheArchive.end())
        return ArchiveTest::Faulty;
    return ArchiveTest::Undecided;
}

bool executable(const QString &path)
{
    if (path.right(4).toLower() != QLatin1String(".app"))
        return true;
    // A link in the bundle's place, or on the way to its Contents/MacOS
    // folder, is never followed: what it leads to is not the bundle's to change.
    const QString macos = path + QStringLiteral("/Contents/MacOS");
    struct stat status {};
    for (const QString &level : {path, path + QStringLiteral("/Contents"), macos}) {
        if (::lstat(QFile::encodeName(level).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return true;
    }
    const QStringList entries = QDir(macos).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                      QDir::Unsorted);
    for (const QString &entry : entries) {
        const QByteArray entryPath = QFile::encodeName(macos + QLatin1Char('/') + entry);
        if (::lstat(entryPath.constData(), &status) != 0)
            return false;
        if (S_ISLNK(status.st_mode))
            continue;
        // As "chmod +x" does for its owner, and for whoever may read it.
        const mode_t readers = status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
        if (::chmod(entryPath.constData(), status.st_mode | S_IXUSR | (readers >> 2)) != 0)
            return false;
    }
    return true;
}

bool move(const QString &source, const QString &destination)
{
    return ran(QStringLiteral("mv"), {QStringLiteral("--"), source, destination}, kFileToolTimeLimit);
}

bool ping()
{
    return ran(QStringLiteral("ping"), {QStringLiteral("-c"), QStringLiteral("1"), QLatin1String(kConnectivityHost)},
               kPingTimeLimit);
}

void runApplication(const QString &path)
{
    CommandRunner::run(QStringLiteral("open"), {path}, kOpenTimeLimit);
}

} // namespace ShellUtils

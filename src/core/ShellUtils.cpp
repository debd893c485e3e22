#include "core/ShellUtils.h"

#include "core/MiscUtils.h"
#include "platform/CommandRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace ShellUtils {

namespace {
bool ran(const QString &program, const QStringList &arguments)
{
    return CommandRunner::run(program, arguments).succeeded();
}
} // namespace

bool mkdir(const QString &path)
{
    return ran(QStringLiteral("mkdir"), {QStringLiteral("-p"), QStringLiteral("--"), path});
}

bool rmdir(const QString &path)
{
    return ran(QStringLiteral("rm"), {QStringLiteral("-rf"), QStringLiteral("--"), path});
}

bool unzip(const QString &archivePath)
{
    // An archive named just ".zip" (in any letter case: archives are told by
    // their ending whatever its case) would have the folder that holds it as
    // its unpack target, and removing that earlier "copy" would wipe the folder.
    if (QFileInfo(archivePath).fileName().compare(QLatin1String(".zip"), Qt::CaseInsensitive) == 0)
        return false;
    const QString target = archivePath.left(archivePath.size() - 4);
    const QFileInfo targetInfo(target);
    if ((targetInfo.exists() || targetInfo.isSymLink()) && !rmdir(target))
        return false;
    const QString receiving = targetInfo.absolutePath();
    if (!QFileInfo::exists(receiving))
        MiscUtils::CreateFilePath(receiving);
    return ran(QStringLiteral("unzip"), {archivePath, QStringLiteral("-d"), receiving});
}

bool executable(const QString &path)
{
    if (path.right(4).toLower() != QLatin1String(".app"))
        return true;
    const QDir folder(path + QStringLiteral("/Contents/MacOS/"));
    if (!folder.exists())
        return true;
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        // No "--" here: macOS's chmod ends its options at "+x" and would take
        // "--" for a file. The entries' paths never start with "-".
        if (!ran(QStringLiteral("chmod"), {QStringLiteral("+x"), folder.filePath(entry)}))
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

bool move(const QString &source, const QString &destination)
{
    return ran(QStringLiteral("mv"), {QStringLiteral("--"), source, destination});
}

bool ping()
{
    return ran(QStringLiteral("ping"), {QStringLiteral("-c"), QStringLiteral("1"), QLatin1String(kConnectivityHost)});
}

void runApplication(const QString &path)
{
    CommandRunner::run(QStringLiteral("open"), {path});
}

} // namespace ShellUtils

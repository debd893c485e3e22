#include "core/AppUtils.h"

#include "core/App.h"
#include "core/LocalizedStrings.h"
#include "core/ShellUtils.h"
#include "platform/run/MainThread.h"
#include "platform/ui/LauncherWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>

namespace {
const QString kInstallFolderUnknown = QStringLiteral(
    "Impossibile determinare la cartella di installazione: il programma non può proseguire.");

QMutex g_overrideMutex;
QString g_executableDirOverride;

QString executableDir()
{
    QMutexLocker lock(&g_overrideMutex);
    if (!g_executableDirOverride.isEmpty())
        return g_executableDirOverride;
    return QCoreApplication::applicationDirPath();
}
} // namespace

namespace AppUtils {

void setExecutableDirForTesting(const QString &folder)
{
    QMutexLocker lock(&g_overrideMutex);
    g_executableDirOverride = folder;
}

QString getAppPath()
{
    // The executable lies in <install>/<Launcher>.app/Contents/MacOS.
    QDir folder(executableDir());
    // A folder whose path is not valid UTF-8 has no exact name here: the
    // executable's folder comes back empty or with replacement characters.
    // The launcher then writes nowhere, never below "/" or the current folder.
    const bool known = !folder.path().isEmpty() && folder.isAbsolute()
                       && !folder.path().contains(QChar::ReplacementCharacter) && folder.exists()
                       && folder.cdUp() && folder.cdUp() && folder.cdUp();
    if (!known)
        MainThread::endWithMessage(kInstallFolderUnknown);
    return QDir::toNativeSeparators(folder.path());
}

std::optional<QFileInfo> getMainProgramFile()
{
    const QString name = App::instance().configuration().text(QStringLiteral("env"), QStringLiteral("exec"));
    const QFileInfo bundle(getAppPath() + QLatin1Char('/') + name + QStringLiteral(".app"));
    if (!bundle.exists())
        return std::nullopt;
    return bundle;
}

void CloseSplash()
{
    const auto windows = LauncherWindow::openWindows();
    for (auto i = windows.size() - 1; i >= 0; --i) {
        // By class name: the splash window belongs to the run's flow, above
        // this layer.
        if (windows.at(i)->inherits("SplashWindow")) {
            windows.at(i)->close();
            return;
        }
    }
}

QString updatesFolderPath()
{
    return getAppPath() + QStringLiteral("/_updates");
}

QFileInfo getUpdatesPath()
{
    const QString path = updatesFolderPath();
    if (!QFileInfo::exists(path) && !ShellUtils::mkdir(path))
        MainThread::endWithMessage(
            LocalizedStrings::fill(LocalizedStrings::kErrorMkdir(), QStringLiteral("{path}"), path));
    return QFileInfo(path);
}

} // namespace AppUtils

/*
 * Holds the install tree's paths in two groups, each unset until its setter runs: the settings
 * folder, and the updates folder together with the three bookkeeping files named inside it. A
 * getter whose group is unset throws an unexpected error naming the field, so readers depend on
 * the setters having run first.
 */
#include "core/InstallPaths.h"

#include "core/FileList.h"
#include "core/UpdatesFolder.h"
#include "platform/run/UnexpectedError.h"

namespace {
// Being noreturn lets the getters dereference the optional right after the check.
[[noreturn]] void notSet(const char *name)
{
    throw UnexpectedError(QStringLiteral("App.%1 is not set").arg(QLatin1String(name)));
}
} // namespace

void InstallPaths::setInfoPath(const QString &settingsFolder)
{
    m_infoPath = QFileInfo(settingsFolder);
}

void InstallPaths::setWorkPath(const QString &updatesFolder)
{
    // All four paths are replaced at once from one folder, so the bookkeeping files stay inside
    // the current updates folder.
    const QString prefix = updatesFolder + QLatin1Char('/');
    m_updates = Updates{QFileInfo(updatesFolder), QFileInfo(prefix + UpdatesFolder::kRemoteListName),
                        QFileInfo(prefix + UpdatesFolder::kLocalListName), QFileInfo(prefix + UpdatesFolder::kLocalBuildName)};
}

const QFileInfo &InstallPaths::infoPath() const
{
    if (!m_infoPath)
        notSet("infoPath");
    return *m_infoPath;
}

// `name` only labels the error message; all four getters share this one check.
const InstallPaths::Updates &InstallPaths::updates(const char *name) const
{
    if (!m_updates)
        notSet(name);
    return *m_updates;
}

const QFileInfo &InstallPaths::workPath() const
{
    return updates("workPath").workPath;
}

const QFileInfo &InstallPaths::fileRemoteList() const
{
    return updates("fileRemoteList").fileRemoteList;
}

const QFileInfo &InstallPaths::fileLocalList() const
{
    return updates("fileLocalList").fileLocalList;
}

const QFileInfo &InstallPaths::fileLocalBuild() const
{
    return updates("fileLocalBuild").fileLocalBuild;
}

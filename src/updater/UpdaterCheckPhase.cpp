// The update window's side of the check phase: the poll of the check worker
// and the hand-over to the downloads, the install or the main program.
#include "updater/UpdaterWindow.h"

#include "core/App.h"
#include "core/LocalizedStrings.h"
#include "updater/CheckFilesWorker.h"
#include "updater/Progress.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace {

// The commit copies the list before it writes the build: a list installed
// byte for byte as offered now, with nothing to fetch, is an update whose
// run ended between the two.
bool onlyTheBuildIsUnrecorded()
{
    const App &app = App::instance();
    QFile local(app.paths.fileLocalList().filePath());
    QFile remote(app.paths.fileRemoteList().filePath());
    if (!local.open(QIODevice::ReadOnly) || !remote.open(QIODevice::ReadOnly))
        return false;
    const QByteArray offered = remote.readAll();
    return !offered.isEmpty() && local.readAll() == offered;
}

} // namespace

void UpdaterWindow::WatchCheckFiles()
{
    lblProgress()->setText(Progress::checkLine(m_checkWorker->progress(), m_checkWorker->totEntries(),
                                               m_checkWorker->downloadCount(), checkedDownloadSize()));
    m_progressBar()->setValue(int(m_checkWorker->percentage()));
}

quint64 UpdaterWindow::checkedDownloadSize() const
{
    return quint64(std::max<qint64>(0, m_checkWorker->totDownloadSize()));
}

void UpdaterWindow::setDownloads(FileList::DownloadList entries, quint64 estimatedSize)
{
    m_downloadList = std::move(entries);
    m_estimatedDownloadSize = estimatedSize;
}

void UpdaterWindow::CheckFilesDone()
{
    lblStatus()->setText(LocalizedStrings::kCheckFilesDone());
    lblPartProgress()->clear();
    lblPartProgress()->hide();
    m_partProgressBar()->setValue(0);
    m_partProgressBar()->hide();
    lblProgress()->clear();
    lblProgress()->hide();
    m_progressBar()->setValue(0);
    m_progressBar()->hide();

    m_installPlan = {m_checkWorker->takeWaitingDownloads(), m_checkWorker->takeRefusedArchives()};
    m_refusedArchives = m_checkWorker->refusedCount();
    if (!m_downloadList.isEmpty()) {
        DownloadFiles();
        return;
    }
    // Files fetched by an earlier run that never got to install them are
    // installed now; otherwise nothing differs and nothing is recorded, but
    // the build an interrupted commit left out.
    if (!m_installPlan.files.isEmpty())
        MoveFiles();
    else
        CommitUpdate(m_refusedArchives == 0 && onlyTheBuildIsUnrecorded());
}

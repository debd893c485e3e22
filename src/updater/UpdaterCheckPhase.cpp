// The update window's side of the check phase: the poll of the check worker
// and the hand-over to the downloads, the install or the main program.
#include "updater/UpdaterWindow.h"

#include "core/LocalizedStrings.h"
#include "updater/CheckFilesWorker.h"
#include "updater/Progress.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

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
    // installed now; otherwise nothing differs and nothing is recorded.
    if (!m_installPlan.files.isEmpty())
        MoveFiles();
    else
        CommitUpdate(false);
}

// The update window's side of the check phase: the poll of the check worker
// and the hand-over to the downloads, the install or the main program.
#include "updater/UpdaterWindow.h"

#include "core/LocalizedStrings.h"
#include "updater/CheckFilesWorker.h"
#include "updater/Progress.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

void UpdaterWindow::WatchCheckFiles(QTimer *timer)
{
    // A failed worker has handed its message to the main thread: the run is
    // ending and half a list must never be taken for the result.
    if (m_checkWorker->failed()) {
        timer->stop();
        return;
    }
    // Asked before the values are read: read after the end they are the
    // final ones, which the downloads go on with.
    const bool ended = m_checkWorker->succeeded();
    const qint64 progress = m_checkWorker->progress();
    const qint64 totEntries = m_checkWorker->totEntries();
    const qint64 percentage = m_checkWorker->percentage();
    const quint64 estimatedSize = quint64(std::max<qint64>(0, m_checkWorker->totDownloadSize()));
    lblProgress()->setText(
        Progress::checkLine(progress, totEntries, m_checkWorker->downloadCount(), estimatedSize));
    m_progressBar()->setValue(int(percentage));

    if (!ended)
        return;
    timer->stop();
    timer->deleteLater();
    setDownloads(m_checkWorker->takeDownloadList(), estimatedSize);
    CheckFilesDone();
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

    if (!m_downloadList.isEmpty()) {
        DownloadFiles();
        return;
    }
    // Files fetched by an earlier run that never got to install them are
    // installed now; otherwise nothing differs and nothing is recorded.
    if (m_checkWorker->foundWaitingDownloads())
        MoveFiles();
    else
        CommitUpdate(false);
}

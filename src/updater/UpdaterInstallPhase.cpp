// The update window's side of the install phase: the install worker's start,
// its poll and the hand-over to the commit.
#include "updater/UpdaterWindow.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "platform/run/DebugLog.h"
#include "platform/run/WorkerWatch.h"
#include "updater/MoveFilesWorker.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

void UpdaterWindow::MoveFiles()
{
    m_phase = Phase::Installing;
    // Reached straight from the check when only waiting downloads are left,
    // with the count line and its bar hidden.
    lblProgress()->show();
    m_progressBar()->show();
    m_timer = new WorkerWatch(*m_moveWorker, std::chrono::milliseconds(kPollIntervalMs),
                              {[this] { WatchMoveFiles(); }, [this] { MoveFilesDone(m_moveWorker->total()); }}, this);
    m_moveWorker->setFolders(App::instance().paths().workPath().filePath(), AppUtils::getAppPath());
    m_moveWorker->setPlan(m_installPlan);
    m_moveWorker->start();
}

void UpdaterWindow::WatchMoveFiles()
{
    const qint64 progress = m_moveWorker->progress();
    const qint64 total = m_moveWorker->total();
    lblStatus()->setText(m_moveWorker->statusText());
    lblProgress()->setText(m_moveWorker->progresText());
    if (m_progressBar()->maximum() != total)
        m_progressBar()->setRange(0, int(total));
    // Right after the last file the count is one above the total.
    m_progressBar()->setValue(int(std::min(progress, total)));
}

void UpdaterWindow::MoveFilesDone(qint64 total)
{
    lblProgress()->setText(LocalizedStrings::kMoveFilesDone());
    m_progressBar()->setValue(int(total));
    // An entry given up after its last attempt, refused, or planned and not
    // on the disk is missing: recording the build now would keep the next run
    // from ever fetching it.
    const QStringList &missing = m_moveWorker->missingFromPlan();
    if (!missing.isEmpty())
        DebugLog::write(QStringLiteral("Not recorded, the install left out: ") + missing.join(QStringLiteral(", ")));
    CommitUpdate(m_skippedDownloads == 0 && m_refusedArchives == 0 && missing.isEmpty());
}

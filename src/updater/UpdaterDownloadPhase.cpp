// The update window's side of the download phase: one request at a time,
// both progress bars, the time estimates, failed attempts and the hand-over
// to the install phase.
#include "updater/UpdaterWindow.h"

#include "core/App.h"
#include "core/AppUtils.h"
#include "core/LocalizedStrings.h"
#include "core/MiscUtils.h"
#include "core/UpdatesFolder.h"
#include "platform/run/DebugLog.h"
#include "platform/run/Dialogs.h"
#include "platform/run/LineEnd.h"
#include "platform/run/MainThread.h"
#include "platform/ui/PaintThrottle.h"
#include "platform/run/PreciseTimer.h"
#include "platform/run/UnexpectedError.h"
#include "platform/fs/Volume.h"
#include "updater/HTTPDownloader.h"
#include "updater/Progress.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QProgressBar>

namespace {

// The close of a download's error message: a blank line, then the code.
QString statusCodeLines(qint64 code)
{
    return kLineEnd + kLineEnd + QStringLiteral("Status Code: ") + QString::number(code);
}

} // namespace

void UpdaterWindow::DownloadFiles()
{
    m_phase = Phase::Downloading;
    // Small files change the labels several times each: drawn at screen rate,
    // and where the phase waits anyway, in the pause before the next request.
    m_paintThrottle = PaintThrottle::install(this);
    m_paintThrottle->preferQuietMoments(kRedrawGrace);
    // Thousands of small files wait this pause each: it lasts what it says.
    m_nextRequest = new PreciseTimer(this);
    connect(m_nextRequest, &PreciseTimer::timeout, this, ErrorGuard::slot([this] { DownloadFile(); }));
    lblStatus()->setText(LocalizedStrings::kDownloadComponents());
    const QString updates = QDir::toNativeSeparators(AppUtils::getUpdatesPath().filePath());
    lblProgress()->setText(LocalizedStrings::fill(
        LocalizedStrings::fill(LocalizedStrings::kProgressFile(), QStringLiteral("{count}"), QStringLiteral("1")),
        QStringLiteral("{total}"), QString::number(m_downloadList.size())));
    lblProgress()->show();
    m_progressBar()->show();
    lblPartProgress()->clear();
    lblPartProgress()->show();
    m_partProgressBar()->show();

    FileList::DownloadList targets;
    const QString resolvedUpdates = Volume::resolvedFolder(updates);
    // Many entries share a folder: each folder is resolved on the disk once.
    QHash<QString, bool> folderInside;
    const auto insideUpdates = [&](const QString &folder) {
        auto known = folderInside.constFind(folder);
        if (known == folderInside.cend())
            known = folderInside.insert(folder, Volume::folderResolvesInside(folder, resolvedUpdates));
        return *known;
    };
    for (const FileList::DownloadEntry &entry : std::as_const(m_downloadList)) {
        const QString &local = entry.localPath;
        // A path that names no file below the updates folder, or that a link
        // on its way would lead elsewhere, is never requested or written; the
        // run then records nothing.
        if (!UpdatesFolder::isSafeLocalPath(local) || !insideUpdates(QFileInfo(updates + QLatin1Char('/') + local).path())) {
            DebugLog::write(QStringLiteral("Download skipped, no place in the updates folder: ")
                            + entry.remoteFileName);
            ++m_skippedDownloads;
            continue;
        }
        FileList::DownloadEntry target = entry;
        target.remoteFileSize = std::max<qint64>(0, entry.remoteFileSize);
        target.destFileName = updates + QLatin1Char('/') + local;
        targets.append(target);
    }
    m_downloadList = targets;
    m_downloadIndex = 0;
    m_progressBar()->setValue(0);
    if (m_downloadList.isEmpty()) {
        DownloadFilesDone();
        return;
    }
    DownloadFile();
    m_startTime = monotonicSeconds();
}

void UpdaterWindow::DownloadFile()
{
    const FileList::DownloadEntry &entry = m_downloadList.at(m_downloadIndex);
    const QFileInfo destination(entry.destFileName);
    if (!destination.dir().exists())
        MiscUtils::CreateFilePath(QDir::fromNativeSeparators(entry.destFileName));
    m_downloader->Download(entry,
                           App::instance().configuration().text(QStringLiteral("net"), QStringLiteral("wwwhost")));
    // The lines change while the request is on its way rather than ahead of
    // it: nothing is drawn before the event loop runs again either way.
    m_partProgressBar()->setValue(0);
    UpdatePartitialProgress(0, entry.remoteFileSize);
    UpdateTotalProgress(0, quint64(entry.remoteFileSize));
}

void UpdaterWindow::MyDownloader_ReceiveProgress(qint64 received, qint64 total)
{
    // Until the server announces a length the listed size stands for it.
    if (total <= 0)
        total = m_downloadList.at(m_downloadIndex).remoteFileSize;
    UpdatePartitialProgress(received, total);
    UpdateTotalProgress(received, quint64(std::max<qint64>(0, total)));
}

void UpdaterWindow::MyDownloader_DownloadComplete(const QString &, int status, const HttpHeaders &,
                                                  const QFileInfo &file, bool intact)
{
    // A response that did not put the whole listed file in place (another
    // status, a body cut short, a wrong body) is a failed attempt.
    if (intact) {
        const FileList::DownloadEntry &entry = m_downloadList.at(m_downloadIndex);
        m_installPlan.files.append({entry.localPath, entry.remoteFileHash});
        DownloadFileDone(file);
    } else {
        DownloadFileError(file, status);
    }
}

void UpdaterWindow::MyDownloader_Error(int socketError)
{
    DownloadFileErrorFatal(socketError);
}

void UpdaterWindow::MyDownloader_SaveFailed(const QFileInfo &file)
{
    // The connection is fine: retrying would only fail again, and the user
    // must hear that the disk is the trouble.
    MainThread::endWithMessage(saveErrorText(file.filePath()));
}

void UpdaterWindow::UpdatePartitialProgress(qint64 received, qint64 total)
{
    const QString name = QFileInfo(m_downloadList.at(m_downloadIndex).destFileName).fileName();
    lblPartProgress()->setText(Progress::fileLine(name, received, total));
    if (const auto value = Progress::percent(received, total))
        m_partProgressBar()->setValue(int(*value));
}

void UpdaterWindow::UpdateTotalProgress(qint64 received, quint64)
{
    const quint64 downloaded = m_totalDownloadedSize + quint64(std::max<qint64>(0, received));
    if (const auto value = Progress::percent(downloaded, m_estimatedDownloadSize))
        m_progressBar()->setValue(int(*value));
    std::optional<Progress::Estimate> estimate;
    if (m_startTime > 0)
        estimate = Progress::estimate(monotonicSeconds() - m_startTime, downloaded, m_estimatedDownloadSize);
    lblProgress()->setText(
        Progress::downloadLine(m_downloadIndex + 1, m_downloadList.size(), downloaded, m_estimatedDownloadSize, estimate));
    if (estimate)
        lblExtra()->setText(Progress::estimateText(*estimate));
}

void UpdaterWindow::DownloadFileDone(const QFileInfo &file)
{
    ++m_downloadIndex;
    // One look at the disk: a file that no longer exists has size 0.
    m_totalDownloadedSize += quint64(QFileInfo(file.filePath()).size());
    m_partProgressBar()->setValue(100);
    m_downloader->entryDone();
    if (m_downloadIndex == m_downloadList.size()) {
        m_progressBar()->setValue(100);
        DownloadFilesDone();
        return;
    }
    // Never from inside the completion handler.
    m_nextRequest->start(std::chrono::milliseconds(kNextRequestDelayMs));
    m_paintThrottle->quietMoment();
}

void UpdaterWindow::DownloadFileError(const QFileInfo &file, qint64 status)
{
    const bool lastAttempt = m_downloader->countFailedAttempt();
    QFile::remove(file.filePath());
    if (lastAttempt) {
        Dialogs::message(LocalizedStrings::fill(LocalizedStrings::kUpdaterDownloadError(), QStringLiteral("{name}"),
                                                file.fileName())
                         + statusCodeLines(status));
        ++m_skippedDownloads;
        DownloadFileDone(file);
        return;
    }
    m_nextRequest->start(std::chrono::milliseconds(kNextRequestDelayMs));
    m_paintThrottle->quietMoment();
}

void UpdaterWindow::DownloadFileErrorFatal(qint64 socketError)
{
    MainThread::endWithMessage(LocalizedStrings::kConnectionError() + statusCodeLines(socketError));
}

void UpdaterWindow::DownloadFilesDone()
{
    // No more pauses: what follows is drawn at screen rate again.
    m_paintThrottle->preferQuietMoments({});
    m_partProgressBar()->hide();
    lblPartProgress()->hide();
    lblExtra()->clear();
    MoveFiles();
}

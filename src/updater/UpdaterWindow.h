#pragma once

#include "core/FileList.h"
#include "platform/net/HttpMessage.h"
#include "platform/ui/LauncherWindow.h"
#include "updater/MoveFilesWorker.h"

#include <QFileInfo>
#include <QPointer>

#include <chrono>

class CheckFilesWorker;
class HTTPDownloader;
class PaintThrottle;
class PreciseTimer;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The update run's window. When it opens it fetches the remote file list and
// compares builds; from there the run starts the installed main program, or
// (after asking in update mode) checks the installed files, downloads what
// differs, installs the downloads and records the new build. Its methods are
// split by phase: the window, decision and commit here; the check, download
// and install phases in their own files.
//
// The run, phase by phase (every exit ends the program, so nothing follows
// one):
//
//   Opening      the window is made, not yet open
//     -> Deciding      open event: Bootstrap, then Dispatch
//   Deciding     connectivity test, checkUpdates, builds compared
//     -> exit          offline without remote.xml: message
//     -> exit          builds equal, or offline with remote.xml: main program
//     -> Asking        update mode: CheckFiles asks first
//     -> Checking      install mode: CheckFiles starts the check at once
//   Asking       the update question, window hidden
//     -> exit          "No": main program
//     -> Checking      "Si"
//   Checking     check worker polled by WatchCheckFiles; CheckFilesDone
//     -> Downloading   something to fetch: DownloadFiles
//     -> Installing    only downloads of an earlier run wait: MoveFiles
//     -> Committing    nothing differs: CommitUpdate(false), nothing recorded
//     -> exit          the check failed: message
//   Downloading  one request at a time; DownloadFilesDone
//     -> Installing    MoveFiles
//     -> exit          connection error, failed save: message
//   Installing   install worker polled by WatchMoveFiles; MoveFilesDone
//     -> Committing    CommitUpdate(true), or false when an entry was given up
//                      or the install left out part of its plan
//     -> exit          install failure: message
//   Committing   build and file list recorded when asked to
//     -> exit          main program; no remote.xml: message
//
// From Checking on the window is shown, and its stop button, Esc or its close
// button end the program in any phase.
class UpdaterWindow : public LauncherWindow {
    Q_OBJECT
public:
    enum class Phase { Opening, Deciding, Asking, Checking, Downloading, Installing, Committing };
    Q_ENUM(Phase)

    UpdaterWindow();
    ~UpdaterWindow() override;

    QLabel *lblStatus() const;
    QLabel *lblProgress() const;
    QProgressBar *m_progressBar() const;
    QProgressBar *m_partProgressBar() const;
    QLabel *lblPartProgress() const;
    QPushButton *bttStop() const;
    MoveFilesWorker *MoveFilesWorkerImpl() const { return m_moveWorker; }
    HTTPDownloader *MyDownloader() const { return m_downloader; }
    QLabel *lblExtra() const;

    Phase phase() const { return m_phase; }
    const QString &remoteBuild() const { return m_remoteBuild; }
    qint64 downloadIndex() const { return m_downloadIndex; }
    quint64 totalDownloadedSize() const { return m_totalDownloadedSize; }
    qint64 skippedDownloads() const { return m_skippedDownloads; }

    // What the check hands to the downloads: the entries to fetch and their
    // total size.
    void setDownloads(FileList::DownloadList entries, quint64 estimatedSize);

    void Bootstrap();
    void DownloadFiles();
    void CommitUpdate(bool commit);

    static constexpr int kNextRequestDelayMs = 1;

protected:
    void Event_Open() override;

private:
    static constexpr int kPollIntervalMs = 100;
    // How long past its time a redraw may wait for the pause between two
    // requests: a file that takes longer is drawn while it arrives.
    static constexpr std::chrono::milliseconds kRedrawGrace{8};

    void Layout();
    void CreateControls();
    CheckFilesWorker *CheckFilesWorkerImpl() const { return m_checkWorker; }

    void bttStop_Action();
    void MyDownloader_ReceiveProgress(qint64 received, qint64 total);
    void MyDownloader_DownloadComplete(const QString &address, int status, const HttpHeaders &headers,
                                       const QFileInfo &file, bool intact);
    void MyDownloader_Error(int socketError);
    void MyDownloader_SaveFailed(const QFileInfo &file);

    void CheckFiles();
    void FetchRemoteFilesList(const QString &localBuild);
    void WatchCheckFiles();
    void DownloadFile();
    void DownloadFilesDone();
    void MoveFiles();
    void WatchMoveFiles();
    void Dispatch();
    void CheckFilesDone();
    void MoveFilesDone(qint64 total);
    void UpdatePartitialProgress(qint64 received, qint64 total);
    void DownloadFileDone(const QFileInfo &file);
    void UpdateTotalProgress(qint64 received, quint64 total);
    void DownloadFileError(const QFileInfo &file, qint64 status);
    void DownloadFileErrorFatal(qint64 socketError);

    // Stops what runs in the background so that ending the program leaves
    // nothing half-done: the download in flight and its partial file, and
    // the install worker after the operation it is in. Run by every end of
    // the program while the window exists.
    void stopWork();
    // What the check has found to download so far, in bytes.
    quint64 checkedDownloadSize() const;
    // The failed-save message for the file at `path`.
    static QString saveErrorText(const QString &path);
    static double monotonicSeconds();

    // Made once by CreateControls and owned by the window as their parent;
    // progress updates reach them without a lookup by name.
    struct Controls {
        QLabel *lblStatus = nullptr;
        QLabel *lblProgress = nullptr;
        QProgressBar *m_progressBar = nullptr;
        QProgressBar *m_partProgressBar = nullptr;
        QLabel *lblPartProgress = nullptr;
        QPushButton *bttStop = nullptr;
        QLabel *lblExtra = nullptr;
    };
    Controls m_controls;
    CheckFilesWorker *m_checkWorker = nullptr;
    MoveFilesWorker *m_moveWorker = nullptr;
    HTTPDownloader *m_downloader = nullptr;
    // Installed by the download phase.
    PaintThrottle *m_paintThrottle = nullptr;
    // Starts the download phase's next request.
    PreciseTimer *m_nextRequest = nullptr;
    int m_safeStop = 0;

    Phase m_phase = Phase::Opening;
    QPointer<QTimer> m_timer;
    QString m_remoteBuild;
    FileList::DownloadList m_downloadList;
    qint64 m_downloadIndex = 0;
    quint64 m_totalDownloadedSize = 0;
    quint64 m_estimatedDownloadSize = 0;
    // Seconds on a monotonic clock when the download phase started; 0 until
    // then. A change of the system clock cannot make the estimates jump.
    double m_startTime = 0;
    // Entries given up after their last failed attempt: the commit then
    // records nothing, so that the next run checks again.
    qint64 m_skippedDownloads = 0;
    // Listed archives refused before at the digest listed now: not installed,
    // so nothing is recorded either.
    qint64 m_refusedArchives = 0;
    // What the install may put into the tree: what the check found waiting
    // with its listed digest, and every download that arrived whole.
    MoveFilesWorker::Plan m_installPlan;
};

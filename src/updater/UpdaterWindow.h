#pragma once

#include "core/FileList.h"
#include "platform/HttpMessage.h"
#include "platform/LauncherWindow.h"

#include <QFileInfo>
#include <QPointer>

class CheckFilesWorker;
class HTTPDownloader;
class MoveFilesWorker;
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
class UpdaterWindow : public LauncherWindow {
    Q_OBJECT
public:
    UpdaterWindow();
    ~UpdaterWindow() override;

    QLabel *lblStatus() const;
    QLabel *lblProgress() const;
    QProgressBar *m_progressBar() const;
    QProgressBar *m_partProgressBar() const;
    QLabel *lblPartProgress() const;
    QPushButton *bttStop() const;
    CheckFilesWorker *CheckFilesWorkerImpl() const { return m_checkWorker; }
    MoveFilesWorker *MoveFilesWorkerImpl() const { return m_moveWorker; }
    HTTPDownloader *MyDownloader() const { return m_downloader; }
    QLabel *lblExtra() const;

    void bttStop_Action();
    void MyDownloader_ReceiveProgress(qint64 received, qint64 total);
    void MyDownloader_DownloadComplete(const QString &address, int status, const HttpHeaders &headers,
                                       const QFileInfo &file, bool intact);
    void MyDownloader_Error(int socketError);
    void MyDownloader_SaveFailed(const QFileInfo &file);

    void CheckFiles();
    void Bootstrap();
    void FetchRemoteFilesList(const QString &localBuild);
    void DownloadFiles();
    void CommitUpdate(bool commit);
    void WatchCheckFiles(QTimer *timer);
    void DownloadFile();
    void DownloadFilesDone();
    void MoveFiles();
    void WatchMoveFiles(QTimer *timer);
    void Dispatch();
    void CheckFilesDone();
    void MoveFilesDone(qint64 total);
    void UpdatePartitialProgress(qint64 received, qint64 total);
    void DownloadFileDone(const QFileInfo &file);
    void UpdateTotalProgress(qint64 received, quint64 total);
    void DownloadFileError(const QFileInfo &file, qint64 status);
    void DownloadFileErrorFatal(qint64 socketError);

    QPointer<QTimer> mTimer;
    QString remoteBuild;
    FileList::DownloadList downloadList;
    qint64 downloadIndex = 0;
    quint64 totalDownloadedSize = 0;
    quint64 estimatedDownloadSize = 0;
    // Seconds on a monotonic clock when the download phase started; 0 until
    // then. A change of the system clock cannot make the estimates jump.
    double startTime = 0;
    // Entries given up after their last failed attempt: the commit then
    // records nothing, so that the next run checks again.
    qint64 skippedDownloads = 0;

    static constexpr int kPollIntervalMs = 100;
    static constexpr int kNextRequestDelayMs = 1;
    static constexpr qint64 kAttemptsPerEntry = 4;

protected:
    void Event_Open() override;

private:
    void Layout();
    void CreateControls();
    // Stops what runs in the background so that ending the program leaves
    // nothing half-done: the download in flight and its partial file, and
    // the install worker after the operation it is in. Run by every end of
    // the program while the window exists.
    void stopWork();
    QTimer *newPollTimer(void (UpdaterWindow::*poll)(QTimer *));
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
    int m_safeStop = 0;
};

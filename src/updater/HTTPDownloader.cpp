#include "updater/HTTPDownloader.h"

#include "core/UpdatesFolder.h"
#include "platform/run/DebugLog.h"
#include "platform/run/UnexpectedError.h"

#include <QFile>
#include <QUrl>

#include <cstdio>

HTTPDownloader::HTTPDownloader(QObject *parent)
    : QObject(parent)
{
    m_pause.setSingleShot(true);
    // A coarse timer may fire up to 5% early: attempts would follow each
    // other sooner than the pause.
    m_pause.setTimerType(Qt::PreciseTimer);
    connect(&m_pause, &QTimer::timeout, this, ErrorGuard::slot([this] { start(); }));
    // At screen rate: the window redraws no more often than it can show.
    connect(&m_transfer, &HttpFileDownload::receiveProgress, &m_progress, &ProgressThrottle::offer);
    connect(&m_progress, &ProgressThrottle::progress, this, &HTTPDownloader::ReceiveProgress);
    connect(&m_transfer, &HttpFileDownload::downloadComplete, this,
            ErrorGuard::slot([this](const QString &address, int status, const HttpHeaders &headers, const QFileInfo &) {
                onComplete(address, status, headers);
            }));
    connect(&m_transfer, &HttpFileDownload::error, this, ErrorGuard::slot([this](int code) { onError(code); }));
    connect(&m_transfer, &HttpFileDownload::saveFailed, this,
            ErrorGuard::slot([this](const QString &reason) { onSaveFailed(reason); }));
}

QString HTTPDownloader::downloadAddress(const QString &wwwhost, const QString &serverPath)
{
    const qsizetype slash = serverPath.lastIndexOf(QLatin1Char('/'));
    const QString folders = serverPath.left(slash + 1);
    const QString fileName = serverPath.mid(slash + 1);
    return wwwhost + QLatin1Char('/') + folders + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

void HTTPDownloader::Download(const FileList::DownloadEntry &entry, const QString &wwwhost)
{
    abortDownload();
    fileInfo = entry;
    m_address = downloadAddress(wwwhost, entry.remoteFileName);
    // The window keeps painting and its stop button keeps working meanwhile.
    if (m_retry > 0)
        m_pause.start(kRetryPauseMs);
    else
        start();
}

void HTTPDownloader::abortDownload()
{
    // Every ended attempt has already removed or renamed what it wrote: only
    // one still in flight or waiting leaves something to remove.
    const bool attemptPending = m_pause.isActive() || m_transfer.isRunning();
    m_pause.stop();
    m_transfer.abort();
    m_progress.drop();
    if (attemptPending && !fileInfo.destFileName.isEmpty())
        removePartial();
}

void HTTPDownloader::start()
{
    // A partial file of an earlier attempt or run is never continued.
    removePartial();
    m_transfer.get(m_address, QFileInfo(partialPath()));
}

void HTTPDownloader::onComplete(const QString &address, int status, const HttpHeaders &headers)
{
    m_progress.flush();
    const QString destination = fileInfo.destFileName;
    bool intact = status == 200
                  && (fileInfo.remoteFileHash.isEmpty()
                      || FileList::sameDigest(fileInfo.remoteFileHash, QString::fromLatin1(m_transfer.bodyDigest())));
    // The digest is of the file that was written; the name that is about to
    // be renamed must still be that file's, whole, or another process has
    // put a file of its own there. Asked last, right before the rename.
    // rename() replaces the destination in one step: an earlier copy stays
    // whole until the new one is in its place.
    if (intact)
        intact = m_transfer.fileIsAsWritten()
                 && std::rename(QFile::encodeName(partialPath()).constData(),
                                QFile::encodeName(destination).constData())
                        == 0;
    if (!intact)
        removePartial();
    emit DownloadComplete(address, status, headers, QFileInfo(destination), intact);
}

bool HTTPDownloader::countFailedAttempt()
{
    ++m_retry;
    return m_retry >= kAttemptsPerEntry;
}

void HTTPDownloader::onError(int socketError)
{
    m_progress.flush();
    removePartial();
    emit Error(socketError);
}

void HTTPDownloader::onSaveFailed(const QString &reason)
{
    m_progress.flush();
    removePartial();
    DebugLog::write(QStringLiteral("Cannot write %1: %2").arg(partialPath(), reason));
    emit SaveFailed(QFileInfo(fileInfo.destFileName));
}

QString HTTPDownloader::partialPath() const
{
    return fileInfo.destFileName + UpdatesFolder::kPartialSuffix;
}

void HTTPDownloader::removePartial() const
{
    QFile::remove(partialPath());
}

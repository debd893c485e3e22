#pragma once

#include "core/FileList.h"
#include "platform/net/HttpFileDownload.h"
#include "platform/ui/ProgressThrottle.h"

#include <QTimer>

// The update window's download client: fetches one download entry from the
// file host into its place in the updates folder. The body goes to a file
// beside the destination and takes the destination's name only when the
// response was complete, had status 200 and carries the listed digest, so
// nothing in the updates folder ever has a final name without being whole.
// The transfer itself is a plain file download; only the outcome judged here
// (whole, in place, or not) leaves this object.
class HTTPDownloader : public QObject {
    Q_OBJECT
public:
    // Every attempt after an entry's first starts this long after the last one.
    static constexpr int kRetryPauseMs = 1000;
    // Attempts an entry gets before it is given up.
    static constexpr qint64 kAttemptsPerEntry = 4;

    explicit HTTPDownloader(QObject *parent = nullptr);

    // Failed attempts at the current entry.
    qint64 retry() const { return m_retry; }
    // Counts a failed attempt at the current entry: true when that was the
    // last attempt it gets.
    bool countFailedAttempt();
    // The current entry is finished or given up: the next starts afresh.
    void entryDone() { m_retry = 0; }

    // A transfer that makes no progress for this long is a connection failure.
    void setInactivityTimeout(std::chrono::milliseconds timeout) { m_transfer.setInactivityTimeout(timeout); }

    // Starts fetching `entry` from the file host named by `wwwhost` and
    // returns; the outcome arrives through the signals below. A repeated
    // attempt (retry above 0) starts after the pause.
    void Download(const FileList::DownloadEntry &entry, const QString &wwwhost);
    // Stops the attempt in flight or waiting and removes what it wrote.
    void abortDownload();

    // The address of an entry: the file host, "/", the server path's folders
    // as they are, and its file name encoded; no slash added or removed.
    static QString downloadAddress(const QString &wwwhost, const QString &serverPath);

signals:
    void ReceiveProgress(qint64 received, qint64 total);
    // The response ended. `intact` tells that the entry's file is in place,
    // whole: status 200 and the listed digest (an entry listed without one is
    // taken as it comes). Otherwise nothing of the response was kept.
    void DownloadComplete(const QString &address, int status, const HttpHeaders &headers, const QFileInfo &file,
                          bool intact);
    // The connection failed; nothing of the response was kept.
    void Error(int socketError);
    // The entry's file could not be written here (no permission, a full
    // disk); nothing of the response was kept. `file` is the entry's place.
    void SaveFailed(const QFileInfo &file);

private:
    void start();
    void onComplete(const QString &address, int status, const HttpHeaders &headers);
    void onError(int socketError);
    void onSaveFailed(const QString &reason);
    QString partialPath() const;
    void removePartial() const;

    // The entry of the request in progress.
    FileList::DownloadEntry fileInfo;
    HttpFileDownload m_transfer;
    qint64 m_retry = 0;
    QString m_address;
    QTimer m_pause;
    ProgressThrottle m_progress;
};

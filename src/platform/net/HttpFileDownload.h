#pragma once

#include "platform/net/HttpMessage.h"
#include "platform/formats/BackgroundDigest.h"

#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

#include <sys/types.h>

// The asynchronous GET into a file: HTTP/1.0 over plain TCP, no redirects
// followed. The body goes to the file as it arrives, whatever the status, so a
// download of any size holds no more than one socket buffer in memory; it
// stops before it would leave the disk's reserve to the rest of the system.
// One request at a time; the events arrive from the event loop.
class HttpFileDownload : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultInactivityTimeout{30000};
    // What the socket may hold before the bytes go to the file.
    static constexpr qint64 kReadBufferSize = 64 * 1024;
    // The room left on the disk is asked for again after this many bytes:
    // the disk's reserve is never eaten into by more than that.
    static constexpr qint64 kRoomCheckInterval = 1024 * 1024;

    explicit HttpFileDownload(QObject *parent = nullptr);
    ~HttpFileDownload() override;

    // A transfer that makes no progress for this long is a connection failure.
    void setInactivityTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Starts the request and returns at once. A request still running is
    // abandoned first; none of its events arrive afterwards. Every outcome
    // belongs to the request that caused it.
    void get(const QString &address, const QFileInfo &file);
    // Stops the request in flight; none of its events arrive afterwards.
    // What it wrote to its file stays there.
    void abort();
    bool isRunning() const { return m_socket != nullptr; }

    // The MD5 digest of the body (32 lower-case hexadecimal digits), read
    // back from the file that was written while the body arrived: what lies
    // on the disk, not what came over the wire. Empty when the file could not
    // be read back whole. Valid in the completion handler.
    const QByteArray &bodyDigest() const { return m_bodyDigest; }
    // The file's name still names the very file that was written and
    // digested, and that file holds exactly the body: nobody removed,
    // replaced or cut it meanwhile. Asked in the completion handler, right
    // before the name is relied on.
    bool fileIsAsWritten() const;

signals:
    // Body bytes written so far and the length the server announced, -1 when
    // it announced none.
    void receiveProgress(qint64 received, qint64 total);
    // The whole response is in the file, for every status.
    void downloadComplete(const QString &address, int status, const HttpHeaders &headers,
                          const QFileInfo &file);
    // The connection failed, was given up, or ended before the announced
    // length: whatever the file holds is not a whole response. The code is a
    // QAbstractSocket::SocketError; an unreadable answer gives
    // UnknownSocketError.
    void error(int socketError);
    // The body could not be written to its file (no permission, a full disk),
    // or writing it would leave less than the disk's reserve free. Nothing
    // went wrong with the connection.
    void saveFailed(const QString &reason);

private:
    // Restarting a timer on every read costs more than the read: the timer runs
    // once per timeout and looks at how long ago the last activity was.
    void noteActivity() { m_sinceActivity.start(); }
    void onInactivityTimeout();
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError code);
    bool consume(const QByteArray &bytes);
    void complete();
    void fail(QAbstractSocket::SocketError code);
    void failSave(const QString &reason);
    bool openFile();
    bool write(const QByteArray &body);
    void release();
    QTcpSocket *newSocket();
    static void letGo(QTcpSocket *socket);

    std::chrono::milliseconds m_timeout = kDefaultInactivityTimeout;
    // Counts requests and their ends: an event queued for a request that has
    // since ended, been abandoned or aborted finds another number here.
    quint64 m_generation = 0;
    // The request's connection, and one made ahead for the next request.
    QTcpSocket *m_socket = nullptr;
    QTcpSocket *m_spare = nullptr;
    QTimer m_inactivity;
    QElapsedTimer m_sinceActivity;
    QString m_address;
    QFileInfo m_fileInfo;
    QFile m_file;
    // The file written, as the system tells files apart, and how much of the
    // body went into it.
    dev_t m_fileDevice = 0;
    ino_t m_fileInode = 0;
    qint64 m_written = 0;
    qint64 m_writtenSinceRoomCheck = 0;
    QByteArray m_request;
    HttpResponseReader m_reader;
    BackgroundDigest m_digest;
    QByteArray m_bodyDigest;
};

#include "platform/net/HttpFileDownload.h"

#include "platform/run/UnexpectedError.h"
#include "platform/fs/Volume.h"

#include <QNetworkProxy>
#include <QPointer>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

HttpFileDownload::HttpFileDownload(QObject *parent)
    : QObject(parent)
{
    m_inactivity.setSingleShot(true);
    connect(&m_inactivity, &QTimer::timeout, this,
            ErrorGuard::slot([this] { onInactivityTimeout(); }));
}

HttpFileDownload::~HttpFileDownload()
{
    release();
}

void HttpFileDownload::get(const QString &address, const QFileInfo &file)
{
    release();
    m_address = address;
    m_fileInfo = file;
    m_reader = HttpResponseReader();
    m_bodyDigest.clear();

    m_socket = m_spare ? std::exchange(m_spare, nullptr) : newSocket();
    const auto target = HttpRequestTarget::fromAddress(address);
    if (!target) {
        // Reported from the event loop like every other outcome, and only if
        // this request is still the current one by then.
        const quint64 request = m_generation;
        QTimer::singleShot(0, this, ErrorGuard::slot([this, request] {
            if (m_generation == request)
                fail(QAbstractSocket::HostNotFoundError);
        }));
        return;
    }
    m_request = target->requestBytes();
    noteActivity();
    m_inactivity.start(m_timeout);
    m_socket->connectToHost(target->host, target->port);
}

QTcpSocket *HttpFileDownload::newSocket()
{
    auto *socket = new QTcpSocket(this);
    socket->setReadBufferSize(kReadBufferSize);
    // Plain TCP to the host itself: no proxy is looked up for every request.
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QTcpSocket::stateChanged, this, [this] { noteActivity(); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { noteActivity(); });
    connect(socket, &QTcpSocket::connected, this, ErrorGuard::slot([this] { onConnected(); }));
    connect(socket, &QTcpSocket::readyRead, this, ErrorGuard::slot([this] { onReadyRead(); }));
    connect(socket, &QTcpSocket::disconnected, this, ErrorGuard::slot([this] { onDisconnected(); }));
    connect(socket, &QTcpSocket::errorOccurred, this,
            ErrorGuard::slot([this](QAbstractSocket::SocketError code) { onSocketError(code); }));
    return socket;
}

void HttpFileDownload::abort()
{
    release();
}

void HttpFileDownload::onInactivityTimeout()
{
    const std::chrono::milliseconds idle{m_sinceActivity.elapsed()};
    if (idle < m_timeout) {
        m_inactivity.start(m_timeout - idle);
        return;
    }
    fail(QAbstractSocket::SocketTimeoutError);
}

void HttpFileDownload::onConnected()
{
    m_socket->write(m_request);
    // Sent now rather than on the event loop's next round.
    m_socket->flush();
}

void HttpFileDownload::onReadyRead()
{
    noteActivity();
    // Asked for exactly what one socket read buffered, QIODevice hands its
    // buffer over instead of copying it; readAll() always copies.
    if (!consume(m_socket->read(m_socket->bytesAvailable())))
        return;
    if (m_reader.bodyComplete())
        complete();
}

void HttpFileDownload::onDisconnected()
{
    // Without an announced length the body ends with the connection; with
    // one, a connection that ends early leaves a truncated file.
    if (!consume(m_socket->readAll()))
        return;
    if (m_reader.completeAtClose())
        complete();
    else
        fail(QAbstractSocket::RemoteHostClosedError);
}

void HttpFileDownload::onSocketError(QAbstractSocket::SocketError code)
{
    // The server closing the connection is judged once the last bytes are in.
    if (code != QAbstractSocket::RemoteHostClosedError)
        fail(code);
}

bool HttpFileDownload::consume(const QByteArray &bytes)
{
    const bool hadHead = m_reader.headComplete();
    const QByteArray body = m_reader.take(bytes);
    if (m_reader.failed()) {
        fail(QAbstractSocket::UnknownSocketError);
        return false;
    }
    if (!m_reader.headComplete())
        return true;
    if (!hadHead && !openFile())
        return false;
    if (body.isEmpty())
        return true;
    if (!write(body))
        return false;
    m_digest.add(body.size());
    const quint64 request = m_generation;
    emit receiveProgress(m_reader.bodyReceived(), m_reader.contentLength());
    // A handler may have aborted this request or started the next one.
    return m_generation == request;
}

bool HttpFileDownload::openFile()
{
    m_file.setFileName(m_fileInfo.filePath());
    m_written = 0;
    m_writtenSinceRoomCheck = kRoomCheckInterval;
    // Unbuffered: the bytes belong on disk, not in a buffer of ours, and
    // copying each piece into one first only costs time. Readable too: the
    // digest reads the body back from this very file.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        failSave(m_file.errorString());
        return false;
    }
    struct stat written {};
    if (::fstat(m_file.handle(), &written) != 0 || !m_digest.start(m_file.handle())) {
        failSave(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_fileDevice = written.st_dev;
    m_fileInode = written.st_ino;
    return true;
}

bool HttpFileDownload::write(const QByteArray &body)
{
    // Room for this piece and for what may follow it before the next check:
    // the free room never falls below the reserve, whatever the server sends.
    if (m_writtenSinceRoomCheck >= kRoomCheckInterval) {
        if (!Volume::hasRoomFor(m_fileInfo.filePath(), body.size() + kRoomCheckInterval)) {
            failSave(QStringLiteral("No room left on the disk"));
            return false;
        }
        m_writtenSinceRoomCheck = 0;
    }
    // Straight to the descriptor: QFile would ask the system about the file
    // and its position before every write.
    for (qsizetype done = 0; done < body.size();) {
        const ssize_t wrote = ::write(m_file.handle(), body.constData() + done, size_t(body.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            failSave(wrote < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("Nothing written"));
            return false;
        }
        done += wrote;
    }
    m_written += body.size();
    m_writtenSinceRoomCheck += body.size();
    return true;
}

bool HttpFileDownload::fileIsAsWritten() const
{
    // The name itself, not what it may lead to.
    struct stat named {};
    return ::lstat(QFile::encodeName(m_fileInfo.filePath()).constData(), &named) == 0 && S_ISREG(named.st_mode)
           && named.st_dev == m_fileDevice && named.st_ino == m_fileInode && named.st_size == m_written;
}

void HttpFileDownload::complete()
{
    const int status = m_reader.status();
    const HttpHeaders headers = m_reader.headers();
    m_bodyDigest = m_digest.hexResult();
    // The outcome goes out first; the connection and the file are let go
    // afterwards: what the run does next need not wait for that.
    const quint64 request = ++m_generation;
    m_inactivity.stop();
    QTcpSocket *const socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    const QPointer<HttpFileDownload> alive(this);
    emit downloadComplete(m_address, status, headers, m_fileInfo);
    // A handler that has destroyed this object has destroyed the socket and
    // closed the file with it.
    if (!alive)
        return;
    letGo(socket);
    // Unless a handler has started the next request, which has let go of
    // the file already.
    if (m_generation == request) {
        if (m_file.isOpen())
            m_file.close();
        // Made while nothing is waited for, so that the next request need
        // not.
        if (!m_spare)
            m_spare = newSocket();
    }
}

void HttpFileDownload::fail(QAbstractSocket::SocketError code)
{
    release();
    emit error(static_cast<int>(code));
}

void HttpFileDownload::failSave(const QString &reason)
{
    release();
    emit saveFailed(reason);
}

void HttpFileDownload::release()
{
    ++m_generation;
    m_inactivity.stop();
    // A body given up is not read back further.
    m_digest.reset();
    if (m_file.isOpen())
        m_file.close();
    if (m_socket) {
        m_socket->disconnect(this);
        letGo(std::exchange(m_socket, nullptr));
    }
}

void HttpFileDownload::letGo(QTcpSocket *socket)
{
    socket->abort();
    // Perhaps in the middle of one of its own signals.
    socket->deleteLater();
}

#include "platform/net/HttpClient.h"

#include "platform/net/HttpMessage.h"
#include "platform/run/MainThread.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

// What the socket may hold before the answer takes it over; it keeps an
// answer's bytes from piling up anywhere but in the bounded body.
constexpr qint64 kSocketBufferSize = 1024 * 1024;

// The socket's two waits. On the main thread the event loop drives the
// socket while the run waits; elsewhere the thread blocks on it.
bool waitForConnected(QTcpSocket &socket, int milliseconds)
{
    if (!MainThread::isCurrent())
        return socket.waitForConnected(milliseconds);
    MainThread::waitUntil(
        [&] {
            return socket.state() == QAbstractSocket::ConnectedState
                || socket.state() == QAbstractSocket::UnconnectedState;
        },
        QDeadlineTimer(milliseconds));
    return socket.state() == QAbstractSocket::ConnectedState;
}

// False when nothing arrived in time or the connection ended; error() then
// tells which.
bool waitForReadyRead(QTcpSocket &socket, int milliseconds)
{
    if (!MainThread::isCurrent())
        return socket.waitForReadyRead(milliseconds);
    bool arrived = false;
    // Disconnected with it, also when the wait ends with the run.
    QObject receiver;
    QObject::connect(&socket, &QIODevice::readyRead, &receiver, [&] { arrived = true; });
    MainThread::waitUntil([&] { return arrived || socket.state() == QAbstractSocket::UnconnectedState; },
                          QDeadlineTimer(milliseconds));
    return arrived;
}

} // namespace

QByteArray HttpClient::get(const QString &address) const
{
    const auto target = HttpRequestTarget::fromAddress(address);
    if (!target)
        return {};
    const QDeadlineTimer deadline(m_deadline);
    // The next wait ends at the inactivity timeout or at the deadline,
    // whichever comes first.
    const auto nextWait = [&] {
        return static_cast<int>(qBound<qint64>(0, deadline.remainingTime(), qint64(m_timeout.count())));
    };

    QTcpSocket socket;
    socket.setReadBufferSize(kSocketBufferSize);
    socket.connectToHost(target->host, target->port);
    if (!waitForConnected(socket, nextWait()))
        return {};
    socket.write(target->requestBytes());

    HttpResponseReader reader;
    QByteArray body;
    while (!reader.bodyComplete()) {
        if (deadline.hasExpired())
            return {};
        // Each wait starts a fresh inactivity period; it also sends what is
        // still queued of the request.
        if (socket.bytesAvailable() == 0 && !waitForReadyRead(socket, nextWait())) {
            // Only the server closing the connection ends an answer; a
            // timeout or a failed read gives the request up.
            if (socket.error() != QAbstractSocket::RemoteHostClosedError)
                return {};
            break;
        }
        body += reader.take(socket.readAll());
        if (reader.failed() || reader.contentLength() > kMaxAnswerSize || body.size() > kMaxAnswerSize)
            return {};
    }
    if (!reader.completeAtClose())
        return {};
    return body;
}

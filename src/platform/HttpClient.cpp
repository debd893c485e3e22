#include "platform/HttpClient.h"

#include "platform/HttpMessage.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

// What the socket may hold before the answer takes it over; it keeps an
// answer's bytes from piling up anywhere but in the bounded body.
constexpr qint64 kSocketBufferSize = 1024 * 1024;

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
    if (!socket.waitForConnected(nextWait()))
        return {};
    socket.write(target->requestBytes());

    HttpResponseReader reader;
    QByteArray body;
    while (!reader.bodyComplete()) {
        if (deadline.hasExpired())
            return {};
        // Each wait starts a fresh inactivity period; it also sends what is
        // still queued of the request.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(nextWait())) {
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

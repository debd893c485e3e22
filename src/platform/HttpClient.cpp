#include "platform/HttpClient.h"

#include "platform/HttpMessage.h"

#include <QTcpSocket>

QByteArray HttpClient::get(const QString &address) const
{
    const auto target = HttpRequestTarget::fromAddress(address);
    if (!target)
        return {};
    const int timeout = static_cast<int>(m_timeout.count());

    QTcpSocket socket;
    socket.connectToHost(target->host, target->port);
    if (!socket.waitForConnected(timeout))
        return {};
    socket.write(target->requestBytes());

    HttpResponseReader reader;
    QByteArray body;
    while (!reader.bodyComplete()) {
        // Each wait starts a fresh inactivity period; it also sends what is
        // still queued of the request.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeout)) {
            // Only the server closing the connection ends an answer; a
            // timeout or a failed read gives the request up.
            if (socket.error() != QAbstractSocket::RemoteHostClosedError)
                return {};
            break;
        }
        body += reader.take(socket.readAll());
        if (reader.failed())
            return {};
    }
    if (!reader.completeAtClose())
        return {};
    return body;
}

/*
 * Turns an address into an HTTP/1.0 GET and reads the answer back chunk by chunk.
 * HttpRequestTarget::fromAddress parses the address once into host, port, Host header and request
 * target, which requestBytes then writes out. HttpResponseReader::take is fed each chunk as it
 * arrives: it gathers the head up to the empty line, parses status and headers, and from then on
 * returns only body bytes, cut at any announced Content-Length. Once it has failed, take returns
 * nothing more.
 */
#include "platform/net/HttpMessage.h"

#include <QUrl>

namespace {

// The scheme of an address is ignored, but one that names none still starts
// with its host.
QString withScheme(const QString &address)
{
    const qsizetype schemeEnd = address.indexOf(QStringLiteral("://"));
    if (schemeEnd >= 0) {
        const QString scheme = address.left(schemeEnd);
        if (!scheme.contains(QLatin1Char('/')) && !scheme.contains(QLatin1Char('?'))
            && !scheme.contains(QLatin1Char('#')))
            return address;
    }
    return QStringLiteral("http://") + address;
}

} // namespace

std::optional<HttpRequestTarget> HttpRequestTarget::fromAddress(const QString &address)
{
    // The launcher's addresses carry no fragment: a "#" is part of a value
    // that must reach the server whole.
    const QUrl url(withScheme(address).replace(QLatin1Char('#'), QStringLiteral("%23")), QUrl::TolerantMode);
    // port() gives -1 when the address names none, so port(80) then yields 80; an explicit port 0
    // is refused.
    if (!url.isValid() || url.host().isEmpty() || url.port() == 0)
        return std::nullopt;

    HttpRequestTarget target;
    target.host = url.host();
    target.port = static_cast<quint16>(url.port(80));
    // User info is dropped from the Host header; a port written in the address stays, as in
    // "host:8080".
    target.hostHeader = url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();
    // Fully encoded, a request line holds no blank, control character or
    // raw non-ASCII byte; what the address encodes stays encoded.
    target.requestTarget = url.path(QUrl::FullyEncoded).toLatin1();
    if (!target.requestTarget.startsWith('/'))
        target.requestTarget.prepend('/');
    if (url.hasQuery())
        target.requestTarget += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

QByteArray HttpRequestTarget::requestBytes() const
{
    return "GET " + requestTarget + " HTTP/1.0\r\n"
           "Host: " + hostHeader + "\r\n"
           "Accept: */*\r\n"
           "Accept-Language: en\r\n"
           "\r\n";
}

QByteArray HttpResponseReader::take(const QByteArray &bytes)
{
    if (m_failed)
        return {};
    if (m_headComplete)
        return takeBody(bytes);

    m_head += bytes;
    // Servers end the head with an empty line, some with bare line feeds.
    const qsizetype crlf = m_head.indexOf("\n\r\n");
    const qsizetype lf = m_head.indexOf("\n\n");
    qsizetype end = -1;
    qsizetype terminator = 0;
    // Whichever ending comes first wins; the three-byte one skips "\n\r\n", leaving the head
    // without its last line break.
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        end = crlf;
        terminator = 3;
    } else if (lf >= 0) {
        end = lf;
        terminator = 2;
    }
    if (end < 0) {
        // Without an empty line yet, a head that grows past kMaxHeadSize fails the answer instead
        // of growing without end.
        if (m_head.size() > kMaxHeadSize)
            m_failed = true;
        return {};
    }
    const QByteArray head = m_head.left(end);
    // Bytes after the empty line that came in the same chunk are the start of the body.
    const QByteArray rest = m_head.mid(end + terminator);
    m_head.clear();
    if (!parseHead(head)) {
        m_failed = true;
        return {};
    }
    m_headComplete = true;
    return takeBody(rest);
}

bool HttpResponseReader::bodyComplete() const
{
    // Without Content-Length this never holds; only the connection's end can complete such a body.
    return m_headComplete && m_contentLength >= 0 && m_bodyReceived >= m_contentLength;
}

bool HttpResponseReader::completeAtClose() const
{
    return m_headComplete && !m_failed && (m_contentLength < 0 || m_bodyReceived >= m_contentLength);
}

QByteArray HttpResponseReader::takeBody(const QByteArray &bytes)
{
    QByteArray body = bytes;
    if (m_contentLength >= 0)
        body.truncate(qMin<qint64>(body.size(), m_contentLength - m_bodyReceived));
    m_bodyReceived += body.size();
    return body;
}

bool HttpResponseReader::parseHead(const QByteArray &head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QList<QByteArray> statusLine = lines.takeFirst().split(' ');
    // "HTTP/1.1 200 OK" splits into three parts; the code must be exactly three characters.
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/") || statusLine[1].size() != 3)
        return false;
    bool ok = false;
    m_status = statusLine[1].toInt(&ok);
    if (!ok)
        return false;

    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or starting with one, is skipped rather than failing the head.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        m_headers.append({name, value});
        // The first valid Content-Length is used; a negative or non-numeric one is ignored.
        if (m_contentLength < 0 && name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const qint64 length = value.toLongLong(&ok);
            if (ok && length >= 0)
                m_contentLength = length;
        }
    }
    return true;
}

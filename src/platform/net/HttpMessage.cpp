#include "platform/net/HttpMessage.h"

namespace {

// A request line cannot carry blanks, control characters or raw non-ASCII
// bytes; everything else of the address goes out exactly as written.
QByteArray requestLineSafe(const QByteArray &bytes)
{
    QByteArray safe;
    safe.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // "#" too: the launcher's addresses carry no fragment, so a "#" is
        // part of a value that must reach the server whole.
        if (byte <= 0x20 || byte >= 0x7f || c == '#')
            safe += '%' + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
        else
            safe += c;
    }
    return safe;
}

} // namespace

std::optional<HttpRequestTarget> HttpRequestTarget::fromAddress(const QString &address)
{
    QString rest = address;
    const qsizetype schemeEnd = rest.indexOf(QStringLiteral("://"));
    if (schemeEnd >= 0 && !rest.left(schemeEnd).contains(QLatin1Char('/')))
        rest = rest.mid(schemeEnd + 3);

    qsizetype authorityEnd = rest.size();
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(c);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    QString authority = rest.left(authorityEnd);
    QString pathAndQuery = rest.mid(authorityEnd);
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);

    HttpRequestTarget target;
    QString portText;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        target.host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return std::nullopt;
        portText = after.mid(1);
    } else {
        const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
        target.host = colon >= 0 ? authority.left(colon) : authority;
        portText = colon >= 0 ? authority.mid(colon + 1) : QString();
    }
    if (target.host.isEmpty())
        return std::nullopt;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        target.port = static_cast<quint16>(port);
    }
    target.hostHeader = requestLineSafe(authority.toUtf8());

    if (!pathAndQuery.startsWith(QLatin1Char('/')))
        pathAndQuery.prepend(QLatin1Char('/'));
    target.requestTarget = requestLineSafe(pathAndQuery.toUtf8());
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
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        end = crlf;
        terminator = 3;
    } else if (lf >= 0) {
        end = lf;
        terminator = 2;
    }
    if (end < 0) {
        if (m_head.size() > kMaxHeadSize)
            m_failed = true;
        return {};
    }
    const QByteArray head = m_head.left(end);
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
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/") || statusLine[1].size() != 3)
        return false;
    bool ok = false;
    m_status = statusLine[1].toInt(&ok);
    if (!ok)
        return false;

    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        m_headers.append({name, value});
        if (m_contentLength < 0 && name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const qint64 length = value.toLongLong(&ok);
            if (ok && length >= 0)
                m_contentLength = length;
        }
    }
    return true;
}

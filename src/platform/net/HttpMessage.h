#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Response headers in the order the server sent them, names as sent.
using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Where a request goes and what it says. The scheme of an address is ignored:
// every request travels over plain TCP.
struct HttpRequestTarget {
    QString host;
    quint16 port = 80;
    QByteArray hostHeader;    // host, and ":port" when the address names one
    QByteArray requestTarget; // path and query, percent-encoded as a request line needs

    // Nothing when the address names no host or an unusable port.
    static std::optional<HttpRequestTarget> fromAddress(const QString &address);

    // The whole request: the GET line and exactly three headers.
    QByteArray requestBytes() const;
};

// Splits an HTTP/1.0 response as its bytes arrive: the head is kept until it
// is complete, body bytes are handed straight back to the caller so that no
// body is ever held here.
class HttpResponseReader {
public:
    // Heads larger than this are not answers of a web server.
    static constexpr qsizetype kMaxHeadSize = 64 * 1024;

    // Returns the body bytes among `bytes`; bytes beyond an announced
    // Content-Length are dropped.
    QByteArray take(const QByteArray &bytes);

    bool headComplete() const { return m_headComplete; }
    bool failed() const { return m_failed; }
    // The announced length has arrived; nothing more belongs to the body.
    bool bodyComplete() const;
    // Whether a connection that ends now leaves a whole response: the head,
    // and the announced length when there is one.
    bool completeAtClose() const;

    int status() const { return m_status; }
    const HttpHeaders &headers() const { return m_headers; }
    qint64 contentLength() const { return m_contentLength; } // -1 when not announced
    qint64 bodyReceived() const { return m_bodyReceived; }

private:
    QByteArray takeBody(const QByteArray &bytes);
    bool parseHead(const QByteArray &head);

    QByteArray m_head;
    bool m_headComplete = false;
    bool m_failed = false;
    int m_status = 0;
    HttpHeaders m_headers;
    qint64 m_contentLength = -1;
    qint64 m_bodyReceived = 0;
};

/*
 * Runs a small HTTP/1.0 server on a thread of its own that records each request head and answers
 * it from scripted answers, a path table or a folder of files. FakeServer accepts sockets and
 * hands each to a FakeConnection. The connection buffers bytes until the empty line that ends the
 * head, parses it, calls record() and then answerFor() on the service, and plays the answer,
 * possibly with a scripted fault. The service's tables and recorded requests are shared between
 * the test's thread and the server thread under m_mutex, and record() wakes m_arrived for
 * waitForRequests().
 */
#include "support/FakeWebService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <optional>

#include <sys/socket.h>

namespace TestSupport {

namespace {

// A head that grows past this without its empty line gets the connection aborted.
constexpr qsizetype kMaxHeadSize = 64 * 1024;
constexpr qint64 kChunkSize = 64 * 1024;
// Generated bodies are produced only as fast as the client takes them.
constexpr qint64 kMaxQueued = 256 * 1024;

// Codes not listed get the generic phrase "Status", so any number can be scripted.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// The way the web service reads its query: "+" is a blank, then %XX.
QString decodeQueryPart(QByteArray part)
{
    // Replacing before decoding keeps an encoded %2B a literal plus.
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// Splits what follows the first '?' on '&'; an item without '=' gets an empty value. Example:
// "/p?t=a+b&x" gives (t, "a b") and (x, ""), and "/p?" gives one item with an empty name.
QList<QPair<QString, QString>> queryItems(const QByteArray &target)
{
    QList<QPair<QString, QString>> items;
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return items;
    for (const QByteArray &item : target.mid(mark + 1).split('&')) {
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            items.append({decodeQueryPart(item), QString()});
        else
            items.append({decodeQueryPart(item.left(equals)), decodeQueryPart(item.mid(equals + 1))});
    }
    return items;
}

// Returns nothing when the request line is not exactly three space-separated words, which the
// connection answers with 400.
std::optional<RecordedRequest> parseRequest(const QByteArray &head)
{
    QList<QByteArray> lines = head.split('\n');
    // Dropping a trailing carriage return lets heads ending in bare LF and in CRLF parse alike.
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    RecordedRequest request;
    request.head = head;
    request.line = lines.takeFirst();
    const QList<QByteArray> parts = request.line.split(' ');
    if (parts.size() != 3)
        return std::nullopt;
    request.target = parts[1];
    const qsizetype query = request.target.indexOf('?');
    // The path stays percent-encoded here; answerFor() decodes it where needed.
    request.path = query >= 0 ? request.target.left(query) : request.target;
    for (const QByteArray &line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        // colon > 0 skips the blank lines at the end and lines starting with a colon; the value is
        // trimmed, the name kept as sent.
        if (colon > 0)
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return request;
}

} // namespace

// The first match wins, so "?t=a&t=b" gives "a"; a missing name and an empty value both read as
// empty.
QString RecordedRequest::queryValue(const QString &name) const
{
    for (const auto &[key, value] : queryItems(target)) {
        if (key == name)
            return value;
    }
    return QString();
}

// Counts repeats, so a test can tell a parameter sent twice from one sent once.
int RecordedRequest::queryCount(const QString &name) const
{
    int count = 0;
    for (const auto &item : queryItems(target))
        count += item.first == name ? 1 : 0;
    return count;
}

// One client connection, on the service's thread: reads the request head,
// records it and plays the scripted answer.
class FakeConnection : public QObject {
public:
    // The connection takes ownership of the socket and deletes itself once the client disconnects;
    // bytesWritten re-enters pump() so a long body keeps flowing.
    FakeConnection(FakeWebService &service, QTcpSocket *socket, QObject *parent)
        : QObject(parent)
        , m_service(service)
        , m_socket(socket)
    {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &FakeConnection::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &FakeConnection::pump);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    void onReadyRead()
    {
        // Once the head is taken, later bytes such as a request body are read and dropped, so one
        // request is served per connection.
        if (m_answered) {
            m_socket->readAll();
            return;
        }
        m_head += m_socket->readAll();
        // Example: "GET / HTTP/1.0\n\n" has no CRLF pair, so the end is found at 14 with a
        // terminator of 2, and the head kept is 16 bytes.
        qsizetype end = m_head.indexOf("\r\n\r\n");
        qsizetype terminator = 4;
        if (end < 0) {
            end = m_head.indexOf("\n\n");
            terminator = 2;
        }
        if (end < 0) {
            if (m_head.size() > kMaxHeadSize)
                m_socket->abort();
            return;
        }
        // Set before playing, so a later readyRead never parses a second head.
        m_answered = true;
        const auto request = parseRequest(m_head.left(end + terminator));
        if (!request) {
            play(FakeAnswer::withStatus(400, "Bad request"));
            return;
        }
        // Recorded before the answer is chosen, so a waiting test sees the request even when the
        // answer is Silence.
        m_service.record(*request);
        play(m_service.answerFor(*request));
    }

    void play(const FakeAnswer &answer)
    {
        m_answer = answer;
        // For Truncate and Reset the announced length is still the whole body, though only half is
        // sent.
        const qint64 length = answer.generatedSize >= 0 ? answer.generatedSize : answer.body.size();
        QByteArray head = "HTTP/1.0 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status)
                          + "\r\nContent-Type: text/plain\r\n";
        if (answer.announceLength)
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        head += "Connection: close\r\n\r\n";

        using Fault = FakeAnswer::Fault;
        // Only None goes through pump(); Trickle writes the body bytes of m_answer and never the
        // generated ones.
        switch (answer.fault) {
        case Fault::Silence:
            return;
        case Fault::Close:
            m_socket->disconnectFromHost();
            return;
        case Fault::Truncate:
            m_socket->write(head + answer.body.left(answer.body.size() / 2));
            m_socket->disconnectFromHost();
            return;
        case Fault::Reset:
            m_socket->write(head + answer.body.left(answer.body.size() / 2));
            // Waits for the half body to leave, since abort() discards bytes still queued.
            m_socket->waitForBytesWritten(5000);
            reset();
            return;
        case Fault::Trickle:
            m_socket->write(head);
            m_trickle = new QTimer(this);
            connect(m_trickle, &QTimer::timeout, this, &FakeConnection::trickle);
            m_trickle->start(answer.trickleInterval);
            return;
        case Fault::None:
            m_socket->write(head);
            // m_remaining counts body bytes still to write; -1 means nothing is being pumped.
            m_remaining = length;
            pump();
            return;
        }
    }

    // Writes the next part of the body while little is queued.
    void pump()
    {
        if (m_remaining < 0)
            return;
        // Stops while 256 KiB are queued; bytesWritten calls back once the client drains. Example:
        // a 100 KiB generated body goes as 65536 bytes, then 36864 from offset 65536.
        while (m_remaining > 0 && m_socket->bytesToWrite() < kMaxQueued) {
            const qint64 offset = (m_answer.generatedSize >= 0 ? m_answer.generatedSize : m_answer.body.size())
                                  - m_remaining;
            const qint64 size = qMin(kChunkSize, m_remaining);
            m_socket->write(m_answer.generatedSize >= 0 ? FakeWebService::generatedBytes(offset, size)
                                                        : m_answer.body.mid(offset, size));
            m_remaining -= size;
        }
        if (m_remaining == 0) {
            // Set to -1 before closing, so bytesWritten signals after the close do nothing.
            m_remaining = -1;
            m_socket->disconnectFromHost();
        }
    }

    void trickle()
    {
        // Sends one byte per tick, tracked by m_trickled, then stops the timer and closes.
        if (m_trickled >= m_answer.body.size()) {
            m_trickle->stop();
            m_socket->disconnectFromHost();
            return;
        }
        m_socket->write(m_answer.body.mid(m_trickled++, 1));
    }

    // Ends the connection with a reset rather than an orderly close.
    void reset()
    {
        // SO_LINGER on with a zero timeout makes the close send a reset instead of an orderly FIN.
        const linger noLinger{1, 0};
        ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                     sizeof noLinger);
        m_socket->abort();
        deleteLater();
    }

    FakeWebService &m_service;
    QTcpSocket *m_socket;
    // Bytes gathered until the head's empty line arrives.
    QByteArray m_head;
    bool m_answered = false;
    FakeAnswer m_answer;
    qint64 m_remaining = -1;
    QTimer *m_trickle = nullptr;
    qsizetype m_trickled = 0;
};

class FakeServer : public QTcpServer {
public:
    explicit FakeServer(FakeWebService &service)
        : m_service(service)
    {
        // Drains every pending connection per signal, counting each; each FakeConnection is a
        // child of the server.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                m_service.countConnection();
                new FakeConnection(m_service, socket, this);
            }
        });
    }

private:
    FakeWebService &m_service;
};

// The server is made here, moved to m_thread and deleted when that thread finishes. listen() runs
// on the server's thread while the constructor blocks, so m_port is set, or left 0 on failure,
// before it returns; port 0 lets the system pick one.
FakeWebService::FakeWebService(quint16 port)
{
    m_server = new FakeServer(*this);
    m_server->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("FakeWebService"));
    m_thread.start();
    QMetaObject::invokeMethod(
        m_server,
        [this, port] {
            if (m_server->listen(QHostAddress::LocalHost, port))
                m_port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

// Quitting the thread deletes the server and its child connections through the finished
// connection.
FakeWebService::~FakeWebService()
{
    m_thread.quit();
    m_thread.wait();
}

QString FakeWebService::baseAddress() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeWebService::setScriptPath(const QByteArray &path)
{
    QMutexLocker lock(&m_mutex);
    m_scriptPath = path;
}

void FakeWebService::setTaskAnswer(const QString &task, const FakeAnswer &answer)
{
    QMutexLocker lock(&m_mutex);
    m_taskAnswers.insert(task, answer);
}

void FakeWebService::setPathAnswer(const QByteArray &path, const FakeAnswer &answer)
{
    // A one-item list, so this answer serves every request for the path.
    setPathAnswers(path, {answer});
}

void FakeWebService::setPathAnswers(const QByteArray &path, const QList<FakeAnswer> &answers)
{
    QMutexLocker lock(&m_mutex);
    // Replaces any list already set for the path; answerFor() takes items off its front until one
    // is left.
    m_pathAnswers.insert(path, answers);
}

void FakeWebService::setFileRoot(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    m_fileRoot = folder;
}

void FakeWebService::setLogFile(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_logFile = path;
}

QList<RecordedRequest> FakeWebService::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int FakeWebService::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

// The deadline starts before locking, so time spent on the mutex counts; on timeout the count is
// checked once more, and a count of 0 or less returns true at once.
bool FakeWebService::waitForRequests(int count, std::chrono::milliseconds timeout) const
{
    QDeadlineTimer deadline(timeout);
    QMutexLocker lock(&m_mutex);
    while (m_requests.size() < count) {
        if (!m_arrived.wait(&m_mutex, deadline))
            return m_requests.size() >= count;
    }
    return true;
}

// Example: offset 500, length 10 starts at 500 % 251 = 249, takes 2 bytes to the period's end,
// then 8 from its start.
QByteArray FakeWebService::generatedBytes(qint64 offset, qint64 length)
{
    // The pattern repeats every 251 bytes: copy whole periods.
    static const QByteArray period = [] {
        QByteArray bytes(251, Qt::Uninitialized);
        for (qint64 i = 0; i < bytes.size(); ++i)
            bytes[i] = generatedByte(i);
        return bytes;
    }();
    QByteArray bytes;
    bytes.reserve(length);
    qint64 start = offset % period.size();
    while (bytes.size() < length) {
        const qint64 take = qMin<qint64>(period.size() - start, length - bytes.size());
        bytes.append(period.constData() + start, take);
        start = 0;
    }
    return bytes;
}

void FakeWebService::record(const RecordedRequest &request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
    // Stamped under the lock, after the whole head has been read.
    m_requests.last().arrived = std::chrono::steady_clock::now();
    // The log is opened and closed per request; when it cannot be opened the request is still
    // recorded.
    if (!m_logFile.isEmpty()) {
        QFile log(m_logFile);
        if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
            log.write(request.line + '\n');
            for (const auto &[name, value] : request.headers)
                log.write(name + ": " + value + '\n');
            log.write("\n");
        }
    }
    // Wakes every waitForRequests() caller to recheck its count.
    m_arrived.wakeAll();
}

void FakeWebService::countConnection()
{
    QMutexLocker lock(&m_mutex);
    ++m_connections;
}

// Requests to the script path are answered by task t alone, 404 when unknown; others try the path
// table, then the file root, then 404.
FakeAnswer FakeWebService::answerFor(const RecordedRequest &request)
{
    QMutexLocker lock(&m_mutex);
    if (request.path == m_scriptPath)
        return m_taskAnswers.value(request.queryValue(QStringLiteral("t")),
                                   FakeAnswer::withStatus(404, "Unknown task"));
    const QString decodedPath = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path));
    // Example: "/a%20b" is looked up under "/a%20b" first, then "/a b".
    for (const QByteArray &key : {request.path, decodedPath.toUtf8()}) {
        // While more than one answer is left the front one is removed; the last stays for all
        // later requests.
        if (const auto it = m_pathAnswers.find(key); it != m_pathAnswers.end())
            return it->size() > 1 ? it->takeFirst() : it->first();
    }
    if (!m_fileRoot.isEmpty()) {
        // Only files inside the root are served.
        const QString root = QFileInfo(m_fileRoot).canonicalFilePath() + QLatin1Char('/');
        const QFileInfo found(m_fileRoot + QLatin1Char('/') + decodedPath);
        QFile file(found.canonicalFilePath());
        if (found.isFile() && file.fileName().startsWith(root) && file.open(QIODevice::ReadOnly))
            return FakeAnswer::withStatus(200, file.readAll());
    }
    return FakeAnswer::withStatus(404, "Not found");
}

} // namespace TestSupport

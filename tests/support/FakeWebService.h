#pragma once

#include "platform/net/HttpMessage.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <chrono>

namespace TestSupport {

// One scripted answer of the fake web service.
struct FakeAnswer {
    enum class Fault {
        None,
        Silence,  // reads the request and never answers
        Trickle,  // the head at once, then the body one byte per trickleInterval
        Truncate, // announces the whole body, sends half of it and closes
        Close,    // closes the connection without answering
        Reset,    // announces the whole body, sends half of it and resets the connection
    };

    int status = 200;
    QByteArray body;
    Fault fault = Fault::None;
    bool announceLength = true; // Content-Length header
    // When not negative, the body is this many bytes of generatedBytes(),
    // produced as the client takes them.
    qint64 generatedSize = -1;
    std::chrono::milliseconds trickleInterval{100};

    static FakeAnswer withStatus(int status, const QByteArray &body)
    {
        FakeAnswer answer;
        answer.status = status;
        answer.body = body;
        return answer;
    }
};

// What the service received: the request line and headers exactly as sent.
struct RecordedRequest {
    QByteArray head; // every byte up to and including the empty line
    QByteArray line;
    HttpHeaders headers;
    QByteArray target; // path and query
    QByteArray path;   // target without the query
    // When the whole head had arrived, on the monotonic clock.
    std::chrono::steady_clock::time_point arrived;

    // The decoded value of a query parameter, and how often it occurs.
    QString queryValue(const QString &name) const;
    int queryCount(const QString &name) const;
};

class FakeServer;

// The web service on 127.0.0.1 for tests and the demo: the request script
// (answers scripted per task `t`) and a file host (a folder's files, or
// answers scripted per path). It runs on a thread of its own, so a blocking
// request from the test's thread is served.
class FakeWebService {
public:
    static constexpr const char *kDefaultScriptPath = "/request.php";

    explicit FakeWebService(quint16 port = 0);
    ~FakeWebService();

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString baseAddress() const; // "http://127.0.0.1:<port>"

    void setScriptPath(const QByteArray &path);
    void setTaskAnswer(const QString &task, const FakeAnswer &answer);
    void setPathAnswer(const QByteArray &path, const FakeAnswer &answer);
    // The answers in turn, one per request; the last one for every later request.
    void setPathAnswers(const QByteArray &path, const QList<FakeAnswer> &answers);
    void setFileRoot(const QString &folder);
    // Every request head is appended to this file as it arrives.
    void setLogFile(const QString &path);

    QList<RecordedRequest> requests() const;
    int connectionCount() const;
    // Waits until at least `count` requests have arrived.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The generated body: byte i is generatedByte(i).
    static char generatedByte(qint64 index) { return static_cast<char>(index % 251); }
    static QByteArray generatedBytes(qint64 offset, qint64 length);

private:
    friend class FakeServer;
    friend class FakeConnection;

    // Called on the service's thread.
    void record(const RecordedRequest &request);
    void countConnection();
    FakeAnswer answerFor(const RecordedRequest &request);

    mutable QMutex m_mutex;
    mutable QWaitCondition m_arrived;
    QByteArray m_scriptPath = kDefaultScriptPath;
    QHash<QString, FakeAnswer> m_taskAnswers;
    QHash<QByteArray, QList<FakeAnswer>> m_pathAnswers;
    QString m_fileRoot;
    QString m_logFile;
    QList<RecordedRequest> m_requests;
    int m_connections = 0;

    QThread m_thread;
    FakeServer *m_server = nullptr; // lives on m_thread
    quint16 m_port = 0;
};

} // namespace TestSupport

Q_DECLARE_METATYPE(TestSupport::FakeAnswer)

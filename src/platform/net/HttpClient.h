#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// The blocking GET of the launcher's requests: HTTP/1.0 over plain TCP, no
// redirects followed, the body returned whatever the status. It returns only
// once the answer is in or the request has failed. On the main thread it
// waits through MainThread::waitUntil: the windows keep painting and Quit ends
// the run at once, while no other step of the run moves until the answer is
// in. On any other thread it simply blocks that thread.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds kDefaultInactivityTimeout{30000};
    // However steadily an answer trickles in, the request is given up after
    // this long: the run takes no step meanwhile. Generous, so that a large
    // file list still arrives over a slow line.
    static constexpr std::chrono::milliseconds kDefaultOverallDeadline{std::chrono::minutes(10)};
    // A larger answer is a failed request, whatever it holds. A file list of
    // 100,000 entries is about 15 MB; nothing the launcher asks for comes
    // near this. No more than about twice this is ever held.
    static constexpr qint64 kMaxAnswerSize = 32 * 1024 * 1024;

    // The request is given up once this long passes without progress: no
    // connection yet, or no further data.
    void setInactivityTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds inactivityTimeout() const { return m_timeout; }
    // The request is given up once this long has passed since it began.
    void setOverallDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }

    // The body of the answer, or nothing when no whole answer arrived (no
    // connection, given up, connection ended before the announced length,
    // answer larger than kMaxAnswerSize).
    QByteArray get(const QString &address) const;

private:
    std::chrono::milliseconds m_timeout = kDefaultInactivityTimeout;
    std::chrono::milliseconds m_deadline = kDefaultOverallDeadline;
};

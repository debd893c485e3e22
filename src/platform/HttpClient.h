#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

// The blocking GET of the launcher's requests: HTTP/1.0 over plain TCP, no
// redirects followed, the body returned whatever the status. It waits on its
// socket in the calling thread and handles no events meanwhile, so no window
// reacts while a request is out.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds kDefaultInactivityTimeout{30000};

    // The request is given up once this long passes without progress: no
    // connection yet, or no further data. A slow answer that keeps arriving
    // is never cut off.
    void setInactivityTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds inactivityTimeout() const { return m_timeout; }

    // The body of the answer, or nothing when no whole answer arrived (no
    // connection, given up, connection ended before the announced length).
    QByteArray get(const QString &address) const;

private:
    std::chrono::milliseconds m_timeout = kDefaultInactivityTimeout;
};

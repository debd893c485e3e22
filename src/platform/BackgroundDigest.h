#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// An MD5 digest computed on a thread of its own (one for the object's life) while the bytes keep coming:
// digesting a large download then costs the receiving thread no time beyond
// handing the pieces over. At most kMaxQueued bytes wait; add() holds the
// caller while more would.
class BackgroundDigest {
public:
    static constexpr qint64 kMaxQueued = 8 * 1024 * 1024;

    BackgroundDigest();
    // Drops what still waits and stops the thread.
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest &) = delete;
    BackgroundDigest &operator=(const BackgroundDigest &) = delete;

    // Drops what was added so far: the next bytes start a new digest.
    void reset();
    void add(const QByteArray &bytes);
    // 32 lower-case hexadecimal digits of everything added, once the thread
    // has digested it all; the digest then starts again empty.
    QByteArray hexResult();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    qint64 m_queued = 0;
    // Raised by reset(): a piece the thread holds belongs to an abandoned digest.
    quint64 m_generation = 0;
    bool m_resultWanted = false;
    bool m_stopping = false;
    QByteArray m_result;
    std::thread m_thread;
};

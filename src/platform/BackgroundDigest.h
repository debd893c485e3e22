#pragma once

#include "platform/Md5.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// An MD5 digest of a download, computed while the bytes keep coming. A large
// body is digested on a thread of its own (one for the object's life):
// digesting it then costs the receiving thread no time beyond handing the
// pieces over. The first kInlineLimit bytes of every digest are digested at
// once on the calling thread: for a small file, waking the thread and waiting
// for its result would cost more than the digest. The thread is woken once
// kWakeBatch bytes wait, not for every piece: a wake-up per socket read costs
// more than digesting the read. At most kMaxQueued bytes wait; add() holds
// the caller while more would.
//
// Used from one thread only (the owner's); the digest thread is internal.
class BackgroundDigest {
public:
    static constexpr qint64 kMaxQueued = 8 * 1024 * 1024;
    static constexpr qint64 kInlineLimit = 256 * 1024;
    static constexpr qint64 kWakeBatch = 1024 * 1024;

    BackgroundDigest();
    // Drops what still waits and stops the thread.
    ~BackgroundDigest();
    BackgroundDigest(const BackgroundDigest &) = delete;
    BackgroundDigest &operator=(const BackgroundDigest &) = delete;

    // Drops what was added so far: the next bytes start a new digest.
    void reset();
    void add(const QByteArray &bytes);
    // 32 lower-case hexadecimal digits of everything added, once all of it
    // has been digested; the digest then starts again empty.
    QByteArray hexResult();

private:
    void run();

    // The digest in progress. The owner's thread uses it until the digest is
    // handed to the thread; from then on only the thread does, until the
    // owner takes the result or resets.
    Md5 m_md5;
    // Owner's side only: bytes digested at once, and whether the thread has
    // the digest.
    qint64 m_inlineBytes = 0;
    bool m_threadHasDigest = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    qint64 m_queued = 0;
    // The thread is digesting the front piece, outside the lock.
    bool m_busy = false;
    bool m_resultWanted = false;
    // The owner waits for room: what waits is digested even below a batch.
    bool m_roomWanted = false;
    bool m_stopping = false;
    QByteArray m_result;
    std::thread m_thread;
};

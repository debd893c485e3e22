#include "platform/BackgroundDigest.h"

BackgroundDigest::BackgroundDigest()
    : m_thread([this] { run(); })
{
}

BackgroundDigest::~BackgroundDigest()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_changed.notify_all();
    m_thread.join();
}

void BackgroundDigest::reset()
{
    if (m_threadHasDigest) {
        std::unique_lock lock(m_mutex);
        // The piece in the thread's hands belongs to the digest being dropped.
        m_changed.wait(lock, [&] { return !m_busy; });
        m_queue.clear();
        m_queued = 0;
        m_resultWanted = false;
        m_threadHasDigest = false;
    }
    m_md5.hexResult();
    m_inlineBytes = 0;
}

void BackgroundDigest::add(const QByteArray &bytes)
{
    if (!m_threadHasDigest) {
        if (m_inlineBytes + bytes.size() <= kInlineLimit) {
            m_md5.addData(bytes);
            m_inlineBytes += bytes.size();
            return;
        }
        // The thread is idle: it touches the digest only for queued pieces.
        m_threadHasDigest = true;
    }
    std::unique_lock lock(m_mutex);
    // A piece larger than the limit still goes in once nothing else waits.
    const auto hasRoom = [&] { return m_queued == 0 || m_queued + bytes.size() <= kMaxQueued; };
    if (!hasRoom()) {
        m_roomWanted = true;
        m_changed.notify_all();
        m_changed.wait(lock, hasRoom);
        m_roomWanted = false;
    }
    m_queue.push_back(bytes);
    m_queued += bytes.size();
    const bool wake = m_queued >= kWakeBatch;
    lock.unlock();
    if (wake)
        m_changed.notify_all();
}

QByteArray BackgroundDigest::hexResult()
{
    m_inlineBytes = 0;
    if (!m_threadHasDigest)
        return m_md5.hexResult();
    std::unique_lock lock(m_mutex);
    m_resultWanted = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_resultWanted; });
    // Everything is digested and nothing waits: the digest is the owner's again.
    m_threadHasDigest = false;
    return m_result;
}

void BackgroundDigest::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [&] {
            return m_stopping || m_resultWanted || m_queued >= kWakeBatch || (m_roomWanted && !m_queue.empty());
        });
        if (m_stopping)
            return;
        // Once awake, everything that waits is digested, also what arrives
        // meanwhile: stopping at the batch size would wake the thread for
        // every piece that follows.
        while (!m_queue.empty()) {
            const QByteArray piece = m_queue.front();
            m_busy = true;
            lock.unlock();
            m_md5.addData(piece);
            lock.lock();
            m_busy = false;
            // Going away, the owner emptied the queue meanwhile.
            if (m_stopping)
                return;
            // Nobody else removes pieces while the thread is busy.
            m_queue.pop_front();
            m_queued -= piece.size();
            m_changed.notify_all();
        }
        if (m_resultWanted) {
            // Everything added has been digested.
            m_result = m_md5.hexResult();
            m_resultWanted = false;
            m_changed.notify_all();
        }
    }
}

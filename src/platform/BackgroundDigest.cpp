#include "platform/BackgroundDigest.h"

#include "platform/Md5.h"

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
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_queue.clear();
        m_queued = 0;
        m_resultWanted = false;
    }
    m_changed.notify_all();
}

void BackgroundDigest::add(const QByteArray &bytes)
{
    std::unique_lock lock(m_mutex);
    // A piece larger than the limit still goes in once nothing else waits.
    m_changed.wait(lock, [&] { return m_queued == 0 || m_queued + bytes.size() <= kMaxQueued; });
    m_queue.push_back(bytes);
    m_queued += bytes.size();
    lock.unlock();
    m_changed.notify_all();
}

QByteArray BackgroundDigest::hexResult()
{
    std::unique_lock lock(m_mutex);
    m_resultWanted = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_resultWanted; });
    return m_result;
}

void BackgroundDigest::run()
{
    Md5 md5;
    std::unique_lock lock(m_mutex);
    quint64 generation = m_generation;
    while (true) {
        m_changed.wait(lock, [&] {
            return m_stopping || generation != m_generation || !m_queue.empty() || m_resultWanted;
        });
        if (m_stopping)
            return;
        if (generation != m_generation) {
            md5.hexResult();
            generation = m_generation;
            continue;
        }
        if (!m_queue.empty()) {
            const QByteArray piece = m_queue.front();
            lock.unlock();
            md5.addData(piece);
            lock.lock();
            // Going away, the owner emptied the queue meanwhile.
            if (m_stopping)
                return;
            // After a reset the queue holds only pieces of the new digest.
            if (generation == m_generation) {
                m_queue.pop_front();
                m_queued -= piece.size();
            }
            m_changed.notify_all();
            continue;
        }
        // Everything added has been digested.
        m_result = md5.hexResult();
        m_resultWanted = false;
        m_changed.notify_all();
    }
}

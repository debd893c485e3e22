#include "platform/formats/BackgroundDigest.h"

#include "platform/fs/Durability.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

BackgroundDigest::BackgroundDigest()
    : m_buffer(kReadPiece, Qt::Uninitialized)
    , m_thread([this] { run(); })
{
}

BackgroundDigest::~BackgroundDigest()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
    closeFile();
}

bool BackgroundDigest::start(int fd)
{
    reset();
    m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return m_fd >= 0;
}

void BackgroundDigest::reset()
{
    if (m_threadHasDigest) {
        std::unique_lock lock(m_mutex);
        // The thread takes no further piece; the one in its hands belongs to
        // the digest being dropped, and so does the descriptor it reads.
        m_threadFd = -1;
        m_changed.wait(lock, [&] { return !m_busy; });
        m_available = 0;
        m_digested = 0;
        m_readFailed = false;
        m_resultWanted = false;
        m_threadHasDigest = false;
    }
    m_md5.hexResult();
    m_written = 0;
    closeFile();
}

void BackgroundDigest::add(qint64 bytes)
{
    m_written += bytes;
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (!m_threadHasDigest) {
        if (m_written <= kInlineLimit)
            return;
        // The thread is idle: it touches the digest only once it has a file.
        lock.lock();
        m_threadFd = m_fd;
        m_threadHasDigest = true;
    } else {
        lock.lock();
    }
    m_available = m_written;
    const auto caughtUp = [&] { return m_readFailed || m_available - m_digested <= kMaxBehind; };
    if (!caughtUp()) {
        // More than a batch waits: the thread is awake, or woken here.
        m_changed.notify_all();
        m_changed.wait(lock, caughtUp);
    }
    const bool wake = m_available - m_digested >= kWakeBatch;
    lock.unlock();
    if (wake)
        m_changed.notify_all();
}

QByteArray BackgroundDigest::hexResult()
{
    QByteArray result;
    if (!m_threadHasDigest) {
        const bool whole = digestRange(m_fd, 0, m_written);
        result = m_md5.hexResult();
        if (!whole)
            result.clear();
    } else {
        std::unique_lock lock(m_mutex);
        m_resultWanted = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_resultWanted; });
        // Everything is digested: the digest is the owner's again.
        result = m_result;
        m_threadFd = -1;
        m_available = 0;
        m_digested = 0;
        m_readFailed = false;
        m_threadHasDigest = false;
    }
    m_written = 0;
    closeFile();
    return result;
}

bool BackgroundDigest::digestRange(int fd, qint64 offset, qint64 length)
{
    while (length > 0) {
        const qint64 want = std::min<qint64>(length, m_buffer.size());
        const ssize_t got = ::pread(fd, m_buffer.data(), size_t(want), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Ending early, the file is shorter than what was written to it.
        if (got <= 0)
            return false;
        m_md5.addData(QByteArrayView(m_buffer.constData(), got));
        offset += got;
        length -= got;
    }
    return true;
}

void BackgroundDigest::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void BackgroundDigest::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [&] {
            return m_stopping || m_resultWanted
                   || (m_threadFd >= 0 && !m_readFailed && m_available - m_digested >= kWakeBatch);
        });
        if (m_stopping)
            return;
        // Once awake, everything written is digested, also what is written
        // meanwhile: stopping at the batch size would wake the thread for
        // every write that follows.
        while (m_threadFd >= 0 && !m_readFailed && m_digested < m_available) {
            const int fd = m_threadFd;
            const qint64 from = m_digested;
            const qint64 length = std::min(kReadPiece, m_available - from);
            m_busy = true;
            lock.unlock();
            const bool read = digestRange(fd, from, length);
            // What is digested is final: its way to the disk starts now,
            // behind the transfer rather than after it.
            if (read)
                Durability::startWriteback(fd, from, length);
            lock.lock();
            m_busy = false;
            if (m_stopping)
                return;
            if (read)
                m_digested += length;
            else
                m_readFailed = true;
            m_changed.notify_all();
        }
        if (m_resultWanted) {
            // Everything written has been read, or reading it failed.
            m_result = m_md5.hexResult();
            if (m_readFailed)
                m_result.clear();
            m_resultWanted = false;
            m_changed.notify_all();
        }
    }
}

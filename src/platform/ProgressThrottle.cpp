/*
 * Throttles progress: offer delivers at once when nothing was delivered yet or a whole interval
 * has passed. Otherwise it keeps only the newest value and arms a single-shot timer for the rest
 * of the interval.
 */
#include "platform/ProgressThrottle.h"

#include "platform/UnexpectedError.h"

ProgressThrottle::ProgressThrottle(QObject *parent)
    : QObject(parent)
{
    m_steady.start();
    m_clock = [this] { return m_steady.elapsed(); };
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, ErrorGuard::slot([this] { flush(); }));
}

void ProgressThrottle::offer(qint64 received, qint64 total)
{
    const qint64 now = m_clock();
    if (!m_lastDelivery || now - *m_lastDelivery >= m_interval) {
        deliver(received, total);
        return;
    }
    m_waiting = std::make_pair(received, total);
    // A transfer that stalls still shows where it stands.
    if (!m_timer.isActive())
        m_timer.start(int(m_interval - (now - *m_lastDelivery)));
}

void ProgressThrottle::flush()
{
    if (const auto waiting = std::exchange(m_waiting, std::nullopt))
        deliver(waiting->first, waiting->second);
}

void ProgressThrottle::drop()
{
    m_waiting.reset();
    m_timer.stop();
}

void ProgressThrottle::deliver(qint64 received, qint64 total)
{
    // Clearing both keeps an older waiting value from going out after this one.
    m_waiting.reset();
    m_timer.stop();
    m_lastDelivery = m_clock();
    emit progress(received, total);
}

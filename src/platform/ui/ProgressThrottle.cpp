/*
 * Delivers progress at the pace's rate, keeping only the latest value in between and sending it
 * from a single-shot timer routed through the error guard.
 */
#include "platform/ui/ProgressThrottle.h"

#include "platform/run/UnexpectedError.h"

ProgressThrottle::ProgressThrottle(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, ErrorGuard::slot([this] { flush(); }));
}

void ProgressThrottle::offer(qint64 received, qint64 total)
{
    const qint64 wait = m_pace.untilNext();
    if (wait == 0) {
        deliver(received, total);
        return;
    }
    // Replaces any earlier waiting pair, so only the last one offered goes out.
    m_waiting = std::make_pair(received, total);
    // A transfer that stalls still shows where it stands.
    if (!m_timer.isActive())
        m_timer.start(int(wait));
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
    // Cleared here so the timer never sends a value again once it has been delivered.
    m_waiting.reset();
    m_timer.stop();
    m_pace.stepTaken();
    emit progress(received, total);
}

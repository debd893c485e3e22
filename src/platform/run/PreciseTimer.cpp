#include "platform/run/PreciseTimer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

#ifdef __linux__
#include <cerrno>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

PreciseTimer::PreciseTimer(QObject *parent)
    : QObject(parent)
{
#ifdef __linux__
    m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            // Read, or the descriptor stays readable and wakes the loop
            // again. Nothing to read: the timer was started anew or stopped
            // since it expired, and is not due.
            quint64 expirations = 0;
            ssize_t got = 0;
            do
                got = ::read(m_fd, &expirations, sizeof expirations);
            while (got < 0 && errno == EINTR);
            if (got == sizeof expirations)
                fire();
        });
        return;
    }
#endif
    m_fallback = new QTimer(this);
    m_fallback->setSingleShot(true);
    m_fallback->setTimerType(Qt::PreciseTimer);
    connect(m_fallback, &QTimer::timeout, this, &PreciseTimer::fire);
}

PreciseTimer::~PreciseTimer()
{
#ifdef __linux__
    if (m_fd >= 0) {
        delete m_notifier;
        ::close(m_fd);
    }
#endif
}

void PreciseTimer::start(std::chrono::microseconds delay)
{
    m_active = true;
#ifdef __linux__
    if (m_fd >= 0) {
        // A zero value would disarm the descriptor instead.
        const auto due = std::max<std::chrono::microseconds::rep>(1, delay.count());
        itimerspec value{};
        value.it_value.tv_sec = time_t(due / 1000000);
        value.it_value.tv_nsec = long(due % 1000000) * 1000;
        if (::timerfd_settime(m_fd, 0, &value, nullptr) == 0)
            return;
        // Cannot happen with a valid descriptor and value; the timer then
        // fires at once rather than never.
        QTimer::singleShot(0, this, &PreciseTimer::fire);
        return;
    }
#endif
    m_fallback->start(std::chrono::duration_cast<std::chrono::milliseconds>(delay + std::chrono::microseconds(999)));
}

void PreciseTimer::stop()
{
    m_active = false;
#ifdef __linux__
    if (m_fd >= 0) {
        const itimerspec disarmed{};
        ::timerfd_settime(m_fd, 0, &disarmed, nullptr);
        return;
    }
#endif
    m_fallback->stop();
}

void PreciseTimer::fire()
{
    if (!m_active)
        return;
    m_active = false;
    emit timeout();
}

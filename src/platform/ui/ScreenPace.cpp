/*
 * Times steps against the interval; before the first step, a step may be taken at once.
 */
#include "platform/ui/ScreenPace.h"

#include <algorithm>

ScreenPace::ScreenPace()
{
    m_steady.start();
    m_clock = [this] { return m_steady.elapsed(); };
}

qint64 ScreenPace::untilNext() const
{
    if (!m_lastStep)
        return 0;
    return std::max<qint64>(0, m_interval - (m_clock() - *m_lastStep));
}

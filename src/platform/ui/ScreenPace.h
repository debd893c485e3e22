#pragma once

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <optional>

// The pace of what is shown: at most one step per interval, by default a
// screen refresh, since nobody sees more than one picture per refresh.
class ScreenPace {
public:
    static constexpr std::chrono::milliseconds kScreenRefresh{16};
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    ScreenPace();

    void setInterval(std::chrono::milliseconds interval) { m_interval = interval.count(); }
    // Replaces the steady clock, so that a test decides when time passes.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Milliseconds until the next step may be taken; 0 when it may be now.
    qint64 untilNext() const;
    // A step is taken now: the next one waits a whole interval.
    void stepTaken() { m_lastStep = m_clock(); }
    // The next step may be taken at once.
    void reset() { m_lastStep.reset(); }

private:
    qint64 m_interval = kScreenRefresh.count();
    QElapsedTimer m_steady;
    Clock m_clock;
    std::optional<qint64> m_lastStep;
};

#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// Passes progress on at most once per interval, by default a screen refresh:
// redrawing a window for every piece that arrives costs more than the
// transfer itself, and nobody sees more than one picture per refresh. What
// arrives in between replaces what waits; what waits goes out once the
// interval is over, or at once through flush(). The values go out in the
// order they came, none twice.
class ProgressThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kScreenRefresh{16};
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    explicit ProgressThrottle(QObject *parent = nullptr);

    void setInterval(std::chrono::milliseconds interval) { m_interval = interval.count(); }
    // Replaces the steady clock, so that a test decides when time passes.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    void offer(qint64 received, qint64 total);
    // Passes on what waits now: the last value before an outcome is always
    // shown.
    void flush();
    // Forgets what waits: it belongs to a request that was given up.
    void drop();
    bool hasWaiting() const { return m_waiting.has_value(); }

signals:
    void progress(qint64 received, qint64 total);

private:
    void deliver(qint64 received, qint64 total);

    qint64 m_interval = kScreenRefresh.count();
    QElapsedTimer m_steady;
    Clock m_clock;
    std::optional<qint64> m_lastDelivery;
    std::optional<std::pair<qint64, qint64>> m_waiting;
    QTimer m_timer;
};

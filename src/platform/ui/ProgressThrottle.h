#pragma once

#include "platform/ui/ScreenPace.h"

#include <QObject>
#include <QTimer>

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
    explicit ProgressThrottle(QObject *parent = nullptr);

    void setInterval(std::chrono::milliseconds interval) { m_pace.setInterval(interval); }
    // Replaces the steady clock, so that a test decides when time passes.
    void setClock(ScreenPace::Clock clock) { m_pace.setClock(std::move(clock)); }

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

    ScreenPace m_pace;
    std::optional<std::pair<qint64, qint64>> m_waiting;
    QTimer m_timer;
};

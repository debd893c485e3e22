#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

// Redraws a window at most once per interval, by default a screen refresh.
// A window whose labels and bars change for every small file would otherwise
// be drawn, and sent to the display, several times per file: drawing then
// costs more than the files. Every change still reaches the screen: a redraw
// held back is made once the interval is over.
class PaintThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kScreenRefresh{16};
    // Milliseconds on a steady clock.
    using Clock = std::function<qint64()>;

    // Throttles `window` (a top-level widget) for as long as both exist; a
    // second call for the same window changes nothing.
    static PaintThrottle *install(QWidget *window);

    void setInterval(std::chrono::milliseconds interval) { m_interval = interval.count(); }
    // Replaces the steady clock, so that a test decides when time passes.
    void setClock(Clock clock) { m_clock = std::move(clock); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit PaintThrottle(QWidget *window);
    void redrawHeldBack();

    QPointer<QWidget> m_window;
    qint64 m_interval = kScreenRefresh.count();
    QElapsedTimer m_steady;
    Clock m_clock;
    std::optional<qint64> m_lastRedraw;
    QTimer m_heldBack;
};

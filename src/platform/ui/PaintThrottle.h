#pragma once

#include "platform/ui/ScreenPace.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>

// Redraws a window at most once per interval, by default a screen refresh.
// A window whose labels and bars change for every small file would otherwise
// be drawn, and sent to the display, several times per file: drawing then
// costs more than the files. Every change still reaches the screen: a redraw
// held back is made once the interval is over.
//
// A run that waits anyway now and then (a pause between two requests) can
// have the window drawn while it waits rather than while it works: with
// quiet moments preferred, a redraw that falls due waits for the next
// quietMoment(), but never more than the grace past its time, so that the
// window of a run that never waits still redraws.
class PaintThrottle : public QObject {
    Q_OBJECT
public:
    // Throttles `window` (a top-level widget) for as long as both exist; a
    // second call for the same window changes nothing.
    static PaintThrottle *install(QWidget *window);

    void setInterval(std::chrono::milliseconds interval) { m_pace.setInterval(interval); }
    // Replaces the steady clock, so that a test decides when time passes.
    void setClock(ScreenPace::Clock clock) { m_pace.setClock(std::move(clock)); }

    void preferQuietMoments(std::chrono::milliseconds grace) { m_grace = grace; }
    // The run waits anyway for a while from now: a redraw that is due is
    // made as soon as the caller's step is over.
    void quietMoment();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit PaintThrottle(QWidget *window);
    // Lets the next update request of the window through, now.
    void release();

    QPointer<QWidget> m_window;
    ScreenPace m_pace;
    QTimer m_heldBack;
    std::chrono::milliseconds m_grace{0};
    // An update request was held back and is not yet drawn.
    bool m_pending = false;
    // The next update request is let through.
    bool m_released = false;
};

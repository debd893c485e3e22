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
class PaintThrottle : public QObject {
    Q_OBJECT
public:
    // Throttles `window` (a top-level widget) for as long as both exist; a
    // second call for the same window changes nothing.
    static PaintThrottle *install(QWidget *window);

    void setInterval(std::chrono::milliseconds interval) { m_pace.setInterval(interval); }
    // Replaces the steady clock, so that a test decides when time passes.
    void setClock(ScreenPace::Clock clock) { m_pace.setClock(std::move(clock)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit PaintThrottle(QWidget *window);
    void redrawHeldBack();

    QPointer<QWidget> m_window;
    ScreenPace m_pace;
    QTimer m_heldBack;
};

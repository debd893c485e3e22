#include "platform/ui/PaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>

PaintThrottle *PaintThrottle::install(QWidget *window)
{
    if (auto *existing = window->findChild<PaintThrottle *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new PaintThrottle(window);
}

PaintThrottle::PaintThrottle(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_heldBack.setSingleShot(true);
    // Window work, not a step of the run: a wait or an ending run never
    // holds it back, or the window would stop redrawing for good.
    connect(&m_heldBack, &QTimer::timeout, this, &PaintThrottle::release);
    window->installEventFilter(this);
}

bool PaintThrottle::eventFilter(QObject *, QEvent *event)
{
    // The window draws all that changed on its update request, also what a
    // control asks to show at once (a progress bar's new value). Showing and
    // exposing draw by other ways and are never held back.
    if (event->type() != QEvent::UpdateRequest || !m_window)
        return false;
    const qint64 wait = m_pace.untilNext();
    if (m_released || (wait == 0 && m_grace.count() == 0)) {
        m_released = false;
        m_pending = false;
        m_pace.stepTaken();
        m_heldBack.stop();
        return false;
    }
    // What changed stays marked for drawing until the next request.
    m_pending = true;
    if (!m_heldBack.isActive())
        m_heldBack.start(int(wait + m_grace.count()));
    return true;
}

void PaintThrottle::quietMoment()
{
    if (m_pending && !m_released && m_pace.untilNext() == 0)
        release();
}

void PaintThrottle::release()
{
    if (!m_window)
        return;
    m_released = true;
    // Drawn once the caller's step is over, not in the middle of it.
    QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

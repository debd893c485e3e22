/*
 * Records each anchored control's geometry and the window's size, and on each resize of the window
 * places every control anew by how much the window has grown.
 */
#include "platform/ui/Anchors.h"

#include <QEvent>
#include <QWidget>

Anchors::Anchors(QWidget *window)
    : QObject(window)
    , m_window(window)
    , m_initialSize(window->size())
{
    window->installEventFilter(this);
}

void Anchors::anchor(QWidget *control, int sides)
{
    m_controls.append({control, sides, control->geometry()});
}

bool Anchors::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        apply();
    return QObject::eventFilter(watched, event);
}

void Anchors::apply()
{
    // Always counted from the initial rectangles, so resizes never add up: a window 400 wide made
    // 500 stretches a left-and-right control by 100, or moves a right-only one 100 to the right.
    const int grownX = m_window->width() - m_initialSize.width();
    const int grownY = m_window->height() - m_initialSize.height();
    for (const Anchored &item : std::as_const(m_controls)) {
        QRect place = item.initial;
        if (item.sides & Right) {
            if (item.sides & Left)
                place.setWidth(item.initial.width() + grownX);
            else
                place.moveLeft(item.initial.left() + grownX);
        }
        if (item.sides & Bottom) {
            if (item.sides & Top)
                place.setHeight(item.initial.height() + grownY);
            else
                place.moveTop(item.initial.top() + grownY);
        }
        item.control->setGeometry(place);
    }
}

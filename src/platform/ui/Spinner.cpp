/*
 * Draws twelve spokes around the centre with fading opacity, and moves the darkest one on every 80
 * ms while the widget is shown.
 */
#include "platform/ui/Spinner.h"

#include <QPainter>

namespace {
constexpr int kSpokes = 12;
constexpr int kIntervalMs = 80;
} // namespace

Spinner::Spinner(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    // Drawing happens in a 100-unit square centred on the widget, so spokes from radius 25 to 42
    // fit within the shorter side.
    painter.scale(side / 100.0, side / 100.0);
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(9);
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is darkest; the tail fades out behind it.
        const int age = (m_step - i + kSpokes) % kSpokes;
        QColor colour = pen.color();
        // At step 3, spoke 3 has age 0 and full opacity, spoke 4 age 11 and opacity 1/12.
        colour.setAlphaF(1.0 - age / qreal(kSpokes));
        pen.setColor(colour);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -25), QPointF(0, -42));
        painter.rotate(360.0 / kSpokes);
    }
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer runs only while the widget is shown, so a hidden spinner never repaints from it.
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

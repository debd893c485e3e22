#pragma once

#include <QObject>

#include <chrono>

class QSocketNotifier;
class QTimer;

// A single-shot timer that fires when it is due, not up to a millisecond
// later. Qt's GLib event loop waits for timers in whole milliseconds, rounded
// up from the moment it next waits, and the system adds its timer slack to
// that wait: a pause of 1 ms between two small requests then lasts 1.1 ms or
// more, which thousands of requests add up. On Linux a timer descriptor wakes
// the event loop at the due time itself; elsewhere a precise QTimer.
class PreciseTimer : public QObject {
    Q_OBJECT
public:
    explicit PreciseTimer(QObject *parent = nullptr);
    ~PreciseTimer() override;

    // (Re)starts the timer: timeout() is emitted once, `delay` from now.
    void start(std::chrono::microseconds delay);
    void stop();
    bool isActive() const { return m_active; }

signals:
    void timeout();

private:
    void fire();

    bool m_active = false;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_fallback = nullptr;
};
